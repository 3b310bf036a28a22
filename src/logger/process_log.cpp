/*
 * Configures spdlog's global level and pattern once, then hands out named loggers from its
 * registry.
 */
#include "logger/process_log.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "config/env.hpp"

namespace brix::log {
namespace {

// Shared by both entry points, so a logger requested before init_process_log already has the
// defaults, and the later call does not reset them.
std::once_flag g_setup;

void setup_defaults() {
    spdlog::set_level(spdlog::level::warn);
    spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
}

}  // namespace

void init_process_log() {
    std::call_once(g_setup, setup_defaults);
    // ZUB_LOG wins over the library's own variable, even when it is empty.
    if (auto filter = config::env_utf8("ZUB_LOG")) {
        ::setenv("SPDLOG_LEVEL", filter->c_str(), 1);
    }
    // Runs after the defaults, so the filter overrides them.
    spdlog::cfg::load_env_levels();
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
    std::call_once(g_setup, setup_defaults);
    const std::string key(name);
    if (auto existing = spdlog::get(key)) return existing;
    static std::mutex creating;
    std::lock_guard lock(creating);
    // Another thread may have registered the name before the lock was taken, and spdlog throws on
    // a duplicate name.
    if (auto existing = spdlog::get(key)) return existing;
    return spdlog::stderr_color_mt(key);
}

}  // namespace brix::log
