// The shared passes of the system reports that combine several probes and helper programs: the
// alerts, the setup checklist (one pass per view, as an administrator's counts the SSH keys) and
// the support bundle. Each report runs whole on its pass's thread (see platform::SharedPass), so
// the requests for it wait without a thread and share one run. One instance for the process;
// any thread.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/shared_pass.hpp"

namespace brix::system {

struct ReportPasses {
    platform::SharedPass<boost::json::array> alerts{"pass-alerts"};
    platform::SharedPass<boost::json::object> admin_checklist{"pass-setup-adm"};
    platform::SharedPass<boost::json::object> viewer_checklist{"pass-setup-view"};
    platform::SharedPass<boost::json::object> support_bundle{"pass-bundle"};
};

}  // namespace brix::system
