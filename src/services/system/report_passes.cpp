/*
 * Starts the combined reports on their shared passes. Each method wraps the report function in a
 * task, hands it to a pass together with the waiter, and leaves the work to the pass's thread. The
 * tasks build their source structs from sources_ when they run, giving each report just the
 * services it reads.
 */
#include "services/system/report_passes.hpp"

#include "services/system/admin/setup_checklist.hpp"
#include "services/system/alerts/current_alerts.hpp"
#include "services/system/reports/support_bundle.hpp"

namespace brix::system {

void ReportPasses::alerts(Waiter<boost::json::array> waiter) {
    alerts_.join(
        [this] {
            const AlertSources sources{.probes = sources_.probes,
                                       .database = sources_.database,
                                       .telemetry = sources_.telemetry,
                                       .camera = sources_.camera,
                                       .dish_status = sources_.dish_status,
                                       .paths = sources_.paths,
                                       .clock = sources_.clock};
            // The first-seen record and the alert history are passed apart from the other sources;
            // both are non-const references that outlive a single run.
            return current_alerts(sources, sources_.throttle_first_seen, sources_.alert_history);
        },
        std::move(waiter));
}

void ReportPasses::setup_checklist(bool is_admin, Waiter<boost::json::object> waiter) {
    // is_admin is captured by value because the task can run after this call has returned.
    const auto check = [this, is_admin] {
        const SetupSources sources{.telemetry = sources_.telemetry,
                                   .camera = sources_.camera,
                                   .probes = sources_.probes,
                                   .database = sources_.database,
                                   .data_dir = sources_.data_dir,
                                   .paths = sources_.paths};
        return system::setup_checklist(sources, is_admin);
    };
    // The two views differ, so each has its own run.
    (is_admin ? admin_checklist_ : viewer_checklist_).join(check, std::move(waiter));
}

void ReportPasses::support_bundle(Waiter<boost::json::object> waiter) {
    support_bundle_.join(
        [this] {
            return system::support_bundle({.database = sources_.database,
                                           .camera = sources_.camera,
                                           .telemetry = sources_.telemetry,
                                           .probes = sources_.probes,
                                           .paths = sources_.paths,
                                           .clock = sources_.clock});
        },
        std::move(waiter));
}

}  // namespace brix::system
