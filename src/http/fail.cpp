#include "http/fail.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include "logger/process_log.hpp"

namespace brix::http {

void fail(const boost::system::error_code& ec, std::string_view what) {
    namespace asio = boost::asio;
    // Peers that go away or stall are ordinary; only the unexpected is worth a line.
    if (ec == asio::error::operation_aborted || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::broken_pipe || ec == boost::beast::error::timeout ||
        ec == boost::beast::http::error::end_of_stream)
        return;
    static const auto log = log::target("brix_server::http");
    log->debug("{}: {}", what, ec.message());
}

}  // namespace brix::http
