// How many SSH keys may log in as the device's user, as the image's key helper lists them.
// Stateless; any thread (blocking: runs the helper through sudo, bounded by its limit).
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/paths.hpp"
#include "services/system/admin/zub_ssh_keys.hpp"

namespace brix::system {

// The key lines of a listing: lines not blank after trimming whose first character is not '#'.
// Invalid UTF-8 is repaired first; a trailing carriage return goes with the trim.
std::size_t count_key_lines(std::string_view listing);

// `sudo -n {usr_local_sbin}/zub-ssh-keys list`, its key lines counted; 0 when it does not start,
// fails or passes the limit.
std::size_t count_authorized_keys(const Paths& paths, std::chrono::seconds limit = ZubSshKeys::kTimeLimit);

}  // namespace brix::system
