/*
 * Writes the link's outcome into the transport cell, setting the open flag, error text and error
 * time in one with() call so that the three change together.
 */
#include "services/telemetry/link/transport_errors.hpp"

#include <string>

#include "text/utf8.hpp"

namespace brix::telemetry {
namespace {

// The first `chars` characters of UTF-8 text, "..." marking a cut.
std::string cut_characters(std::string_view text, std::size_t chars) {
    const auto kept = text::first_characters(text, chars);
    // The kept part is a prefix, so equal sizes mean nothing was cut; with a limit of 240 a cut
    // text has 243 characters.
    if (kept.size() == text.size()) return std::string(text);
    return std::string(kept) + "...";
}

}  // namespace

void record_transport_error(platform::Guarded<TransportStatus>& transport, const Clock& clock, std::string_view error) {
    // Text and time are made before with() is entered, leaving only assignments inside it.
    auto text = cut_characters(text::to_valid_utf8(error), kTransportErrorChars);
    const auto now = unix_seconds(clock.system_now());
    transport.with([&](TransportStatus& status) {
        status.open = false;
        status.last_error = std::move(text);
        status.last_error_unix_s = now;
    });
}

void clear_transport_error(platform::Guarded<TransportStatus>& transport) {
    transport.with([](TransportStatus& status) {
        status.open = true;
        status.last_error.reset();
        status.last_error_unix_s = 0;
    });
}

}  // namespace brix::telemetry
