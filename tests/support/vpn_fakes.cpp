/*
 * Installs one shell script under two helper names and steers it through files. The script picks
 * its state directory by the name it was called as, and its answer by its first argument; the
 * setters write those answer files, and the remaining accessors read what the script recorded.
 * Nothing is held in memory between the two sides, so a setter takes effect on the helper's next
 * call.
 */
#include "support/vpn_fakes.hpp"

#include <algorithm>
#include <fstream>

namespace brix::test {
namespace {

// A helper that records its call, answers per form from files under $BRIX_FAKE_STATE/<name>.
constexpr std::string_view kScript = R"sh(#!/bin/sh
name=$(basename "$0")
state=$BRIX_FAKE_STATE/$name
mkdir -p "$state"
{ for arg in "$@"; do printf '%s\n' "$arg"; done; printf -- '--end--\n'; } >> "$state/calls"
form=$1
if [ "$name" = zub-zerotier ] && [ "$form" = info ]; then
  n=$(cat "$state/info-attempts" 2>/dev/null || echo 0)
  echo $((n + 1)) > "$state/info-attempts"
  ready=$(cat "$state/ready-at" 2>/dev/null || echo 0)
  [ "$ready" -ge 0 ] && [ "$n" -ge "$ready" ] && exit 0
  exit 1
fi
if [ "$name" = zub-tailscale ] && [ "$form" = up ]; then
  key=$(dirname "$0")/../../../run/zub/ts-authkey
  if [ -f "$key" ]; then cat "$key" > "$state/key"; stat -c %a "$key" > "$state/mode"; fi
fi
# An enrolment notes whether another one was under way.
if [ "$form" = up ]; then
  [ -f "$state/busy" ] && echo overlap >> "$state/overlaps"
  touch "$state/busy"
fi
[ -f "$state/$form.stdout" ] && cat "$state/$form.stdout"
[ -f "$state/$form.stderr" ] && cat "$state/$form.stderr" >&2
[ -f "$state/$form.sleep" ] && sleep "$(cat "$state/$form.sleep")"
[ "$form" = up ] && rm -f "$state/busy"
[ -f "$state/$form.exit" ] && exit "$(cat "$state/$form.exit")"
exit 0
)sh";

void write(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A file that doesn't exist reads as empty, so a helper that was never called needs no special
// case.
std::string read_or_empty(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

VpnFakes::VpnFakes(bool with_run_zub) : paths_(root_.path()) {
    fakes_.dispatch_sudo();
    for (const auto* helper : {"zub-zerotier", "zub-tailscale"}) {
        const auto file = paths_.usr_local_sbin() / helper;
        write(file, kScript);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    if (with_run_zub) std::filesystem::create_directories(paths_.run_zub());
    // Both units start out inactive; a test that needs one running calls set_active afterwards.
    set_active("zerotier-one", false);
    set_active("tailscaled", false);
}

void VpnFakes::set_active(std::string_view unit, bool active) const {
    fakes_.set_exit_for("systemctl", unit, active ? 0 : 3);
}

// The script compares this with the number of earlier "info" calls: with 2, the calls that count 0
// and 1 fail and the third succeeds. A negative value fails its first check each time. Without the
// file, the first call succeeds.
void VpnFakes::zerotier_ready_at(int attempt) const {
    write(fakes_.bin_dir().parent_path() / "state/zub-zerotier/ready-at", std::to_string(attempt));
}

// All three files are rewritten each time, so output left out of a call clears what an earlier
// call had set for that form.
void VpnFakes::set_zerotier(std::string_view form, int exit_status, std::string_view output,
                            std::string_view error_output) const {
    const auto dir = fakes_.bin_dir().parent_path() / "state/zub-zerotier";
    write(dir / (std::string(form) + ".exit"), std::to_string(exit_status));
    write(dir / (std::string(form) + ".stdout"), output);
    write(dir / (std::string(form) + ".stderr"), error_output);
}

void VpnFakes::set_tailscale(std::string_view form, int exit_status, std::string_view output,
                             std::string_view error_output, double sleep_seconds) const {
    const auto dir = fakes_.bin_dir().parent_path() / "state/zub-tailscale";
    write(dir / (std::string(form) + ".exit"), std::to_string(exit_status));
    write(dir / (std::string(form) + ".stdout"), output);
    write(dir / (std::string(form) + ".stderr"), error_output);
    // The script sleeps while its busy marker exists, so a delay on "up" gives a second "up" time
    // to overlap. Fractions work where sleep accepts them: 0.5 is written as 0.500000.
    if (sleep_seconds > 0) write(dir / (std::string(form) + ".sleep"), std::to_string(sleep_seconds));
}

std::vector<std::vector<std::string>> VpnFakes::calls(std::string_view helper) const {
    return read_call_log(fakes_.bin_dir().parent_path() / "state" / helper / "calls");
}

// The script copies the key while "up" runs, so this still answers after the key file itself has
// been deleted.
std::string VpnFakes::key_seen() const {
    return read_or_empty(fakes_.bin_dir().parent_path() / "state/zub-tailscale/key");
}
// An "up" that finds the busy marker adds one line. Of two that overlap, only the later one finds
// it, which counts as 1.
int VpnFakes::overlapping_enrolments() const {
    const auto text = read_or_empty(fakes_.bin_dir().parent_path() / "state/zub-tailscale/overlaps");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}
// The text is returned as stat printed it, line ending included.
std::string VpnFakes::key_mode_seen() const {
    return read_or_empty(fakes_.bin_dir().parent_path() / "state/zub-tailscale/mode");
}

}  // namespace brix::test
