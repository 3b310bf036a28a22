// The system reports that combine several probes and helper programs: the alerts, the setup
// checklist (one pass per view, as an administrator's counts the SSH keys) and the support
// bundle. Each report runs whole on its pass's thread (see platform::SharedPass), so the requests
// for it wait without a thread and share one run; the service holds the sources they read. One
// instance for the process; any thread. Each pass has its own lock and thread.
#pragma once

#include <filesystem>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "clock/clock.hpp"
#include "platform/paths.hpp"
#include "platform/shared_pass.hpp"

namespace brix {
class Database;
}
namespace brix::camera {
class CameraService;
}
namespace brix::starlink {
class DishStatusCache;
}
namespace brix::telemetry {
class TelemetryService;
}

namespace brix::system {

class AlertHistory;
class HostProbes;
class ThrottleFirstSeen;

// What the reports read; references into the long-lived services.
struct ReportSources {
    HostProbes& probes;
    telemetry::TelemetryService& telemetry;
    camera::CameraService& camera;
    const starlink::DishStatusCache& dish_status;
    AlertHistory& alert_history;
    ThrottleFirstSeen& throttle_first_seen;
    Database& database;
    std::filesystem::path data_dir;  // where the image's marker files lie
    Paths paths;
    const Clock& clock;
};

class ReportPasses {
public:
    template <class T>
    using Waiter = typename platform::SharedPass<T>::Waiter;

    explicit ReportPasses(ReportSources sources) : sources_(std::move(sources)) {}
    ReportPasses(const ReportPasses&) = delete;
    ReportPasses& operator=(const ReportPasses&) = delete;

    // Each waiter gets its report on the pass's thread.
    void alerts(Waiter<boost::json::array> waiter);
    void setup_checklist(bool is_admin, Waiter<boost::json::object> waiter);
    void support_bundle(Waiter<boost::json::object> waiter);

private:
    const ReportSources sources_;

    // Last, so that their threads stop before what their tasks use goes.
    platform::SharedPass<boost::json::array> alerts_{"pass-alerts"};
    platform::SharedPass<boost::json::object> admin_checklist_{"pass-setup-adm"};
    platform::SharedPass<boost::json::object> viewer_checklist_{"pass-setup-view"};
    platform::SharedPass<boost::json::object> support_bundle_{"pass-bundle"};
};

}  // namespace brix::system
