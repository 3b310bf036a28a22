/*
 * Builds and removes a small two-host network by running the ip tool. create makes both
 * namespaces, then the link, addresses and interface states, and the destructor deletes what was
 * made. enter_first moves one thread by setns, while in_first and in_second leave the caller where
 * it is and wrap a command for a child process. The object that entered has to be destroyed on the
 * same thread, because setns acts on the calling thread alone.
 */
#include "support/netns_pair.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "process/run_with_timeout.hpp"

namespace brix::test {
namespace {

std::expected<void, std::string> ip(std::vector<std::string> args) {
    // Built before args is moved into the command, so errors can name the full command line.
    const auto shown = fmt::format("ip {}", fmt::join(args, " "));
    const auto ran = services::run_with_timeout(services::Command{.program = "ip",
                                                                  .args = std::move(args),
                                                                  .env = std::nullopt,
                                                                  .stdin_mode = services::Command::Stdin::kNull},
                                                std::chrono::seconds(10));
    if (!ran) return std::unexpected(shown + ": could not run");
    if (ran->status.code != 0) return std::unexpected(shown + ": " + ran->stderr_bytes);
    return {};
}

std::vector<std::string> in_namespace(const std::string& name, std::vector<std::string> command) {
    std::vector<std::string> args{"netns", "exec", name};
    args.insert(args.end(), std::make_move_iterator(command.begin()), std::make_move_iterator(command.end()));
    return args;
}

}  // namespace

std::expected<std::unique_ptr<NetnsPair>, std::string> NetnsPair::create() {
    static std::atomic<int> made{0};
    // The process id keeps test processes running side by side apart, and the counter keeps pairs
    // within one process apart. Process 4120 gets brix-a4120x0 and brix-b4120x0 first, then names
    // ending in x1.
    const auto tag = fmt::format("{}x{}", ::getpid(), made++);
    // The constructor is private, so std::make_unique cannot reach it. Owning the pair before
    // anything is made means an early return runs the destructor, which removes the namespaces.
    std::unique_ptr<NetnsPair> pair(new NetnsPair("brix-a" + tag, "brix-b" + tag));
    if (auto added = ip({"netns", "add", pair->first_}); !added) return std::unexpected(added.error());
    if (auto added = ip({"netns", "add", pair->second_}); !added) {
        (void)ip({"netns", "del", pair->first_});
        return std::unexpected(added.error());
    }
    const auto& a = pair->first_;
    const auto& b = pair->second_;
    // The veth pair is made inside the first namespace, so the host's own never sees it. Its
    // ends are not named veth*: libnice passes over such interfaces, taking them for containers'.
    const std::vector<std::vector<std::string>> steps = {
        {"-n", a, "link", "add", "lan0", "type", "veth", "peer", "name", "lan1", "netns", b},
        {"-n", a, "addr", "add", "10.29.0.1/24", "dev", "lan0"},
        {"-n", b, "addr", "add", "10.29.0.2/24", "dev", "lan1"},
        {"-n", a, "addr", "add", "fd00:29::1/64", "dev", "lan0", "nodad"},
        {"-n", b, "addr", "add", "fd00:29::2/64", "dev", "lan1", "nodad"},
        {"-n", a, "link", "set", "lan0", "up"},
        {"-n", b, "link", "set", "lan1", "up"},
        {"-n", a, "link", "set", "lo", "up"},
        {"-n", b, "link", "set", "lo", "up"},
    };
    // The order matters: the first step makes the interfaces that the later ones name. The IPv6
    // addresses carry nodad, which skips duplicate address detection, so they can be used as soon
    // as the link is up.
    for (const auto& step : steps) {
        if (auto done = ip(step); !done) return std::unexpected(done.error());
    }
    return pair;
}

NetnsPair::~NetnsPair() {
    // The thread goes back to its own namespace before the named ones are deleted.
    if (home_ >= 0) {
        (void)::setns(home_, CLONE_NEWNET);
        ::close(home_);
    }
    (void)ip({"netns", "del", first_});
    (void)ip({"netns", "del", second_});
}

std::expected<void, std::string> NetnsPair::enter_first() {
    const int target = ::open(fmt::format("/var/run/netns/{}", first_).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) return std::unexpected(fmt::format("open the namespace: {}", std::strerror(errno)));
    // Namespaces belong to threads, so this opens the calling thread's own entry; /proc/self would
    // give the main thread's. It has to be opened before setns, or it would refer to the new
    // namespace.
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const bool entered = home_ >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    // Saved at once, since the close below may overwrite errno.
    const int error = errno;
    ::close(target);
    if (!entered) return std::unexpected(fmt::format("enter the namespace: {}", std::strerror(error)));
    return {};
}

std::vector<std::string> NetnsPair::in_first(std::vector<std::string> command) const {
    return in_namespace(first_, std::move(command));
}

std::vector<std::string> NetnsPair::in_second(std::vector<std::string> command) const {
    return in_namespace(second_, std::move(command));
}

}  // namespace brix::test
