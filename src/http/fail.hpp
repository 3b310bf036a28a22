// Reports a failed network operation on the web layer's log target. Cancellations are how
// connections end on purpose and are not reported.
#pragma once

#include <string_view>

#include <boost/system/error_code.hpp>

namespace brix::http {

void fail(const boost::system::error_code& ec, std::string_view what);

}  // namespace brix::http
