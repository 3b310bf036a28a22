// The CPU temperature in degrees Celsius from the kernel's thermal zone or its hardware
// monitors (hwmon), whichever the architecture makes likelier first. Stateless; every call
// rereads its files.
#pragma once

#include <optional>
#include <string_view>

#include "platform/paths.hpp"

namespace brix::device {

// A millidegree text as the kernel writes it ("45000\n"), in degrees; nothing unless it is a
// number that gives a plausible reading (-40 to 150 degrees).
std::optional<float> parse_millidegrees(std::string_view text);

// thermal_zone0 only.
std::optional<float> thermal_zone_temperature(const Paths& paths);

// The best-labelled sensor (package, then tctl/tdie, then core 0/cpu, then any) of the CPU
// monitor chips (k10temp, coretemp, cpu_thermal, x86_pkg_temp).
std::optional<float> hwmon_cpu_temperature(const Paths& paths);

// x86 boards ask hwmon first, every other board the thermal zone first.
std::optional<float> cpu_temperature(const Paths& paths);

}  // namespace brix::device
