// A release on trial proves itself by what it serves: run as root by zub-ota-confirm.service
// once brix.service is ready, it asks the server's health as a client would through the health
// window (ota_apply/health_probe.hpp). A release that served makes the confirmed one, which a
// later rollback returns to, and what only a rollback to the release before needed goes. One that
// did not has its trial's failure recorded, and the server is restarted so that its start step
// rolls it back with the server stopped (ota_apply/start_step.hpp).
#pragma once

#include "config/app_config.hpp"
#include "ota_apply/apply_setup.hpp"
#include "ota_apply/health_probe.hpp"

namespace brix::ota_apply {

void confirm_running_release(const ApplySetup& setup, const ListenAddress& server, const HealthWindow& window);

}  // namespace brix::ota_apply
