// The process log: lines on standard error with time, level, target and message.
// Targets are module paths such as "brix_server::db"; the filter comes from ZUB_LOG
// (copied into SPDLOG_LEVEL) with directives "level" and "target=level", default warn.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace brix::log {

// Sets up the filter and the standard-error sink. Called once, early in start-up; loggers
// asked for before it (tests) write to standard error with the default filter.
void init_process_log();

// The logger of one target, created on first use. Modules keep the pointer in a static.
std::shared_ptr<spdlog::logger> target(std::string_view name);

}  // namespace brix::log
