#include "process/child_cgroups.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>

#include "logger/process_log.hpp"

namespace brix::process {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

// The delegated cgroup, open once set_up found it; -1 otherwise. Written once, before any child.
int g_delegated_fd = -1;
std::atomic<unsigned long> g_next_child{0};

// A cgroup just killed may still hold exiting processes for a moment; removal waits this long.
constexpr std::chrono::milliseconds kRemoveWait{500};

// The cgroup v2 path of the process ("0::<path>"), relative to the hierarchy's root.
std::optional<std::string> own_cgroup(const fs::path& proc) {
    std::ifstream in(proc / "self/cgroup");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("0::")) return line.substr(3);
    return std::nullopt;
}

// Where cgroup2 is mounted (/sys/fs/cgroup alone, or /sys/fs/cgroup/unified beside v1).
std::optional<fs::path> cgroup2_mount(const fs::path& proc) {
    std::ifstream in(proc / "self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        const auto dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, mount_point;
        if (fields >> id >> parent >> device >> root >> mount_point) return fs::path(mount_point);
    }
    return std::nullopt;
}

// systemd marks a cgroup it delegates; root could write any cgroup, so for root only the mark counts.
bool marked_delegated(const fs::path& dir) {
    for (const char* name : {"trusted.delegate", "user.delegate"}) {
        std::array<char, 8> value{};
        const ssize_t got = ::getxattr(dir.c_str(), name, value.data(), value.size());
        if (got == 1 && value[0] == '1') return true;
    }
    return false;
}

// Waits until cgroup.events reads "populated 0"; the kernel wakes a poll on the file (POLLPRI)
// at each change of it. False at the limit, or when the file cannot be read.
bool wait_unpopulated(int events, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::array<char, 128> text{};
        const ssize_t got = ::pread(events, text.data(), text.size() - 1, 0);
        if (got < 0) return false;
        if (std::string_view(text.data(), static_cast<std::size_t>(got)).find("populated 0") != std::string_view::npos)
            return true;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd changed{events, POLLPRI, 0};
        if (::poll(&changed, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

bool write_text(int dir, const char* file, std::string_view text) {
    const UniqueFd fd(::openat(dir, file, O_WRONLY | O_CLOEXEC));
    return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

ChildCgroup::ChildCgroup(UniqueFd parent, std::string name, UniqueFd procs, UniqueFd kill, UniqueFd events)
    : parent_(std::move(parent)),
      name_(std::move(name)),
      procs_(std::move(procs)),
      kill_(std::move(kill)),
      events_(std::move(events)) {}

ChildCgroup::~ChildCgroup() {
    if (!parent_) return;
    // Empty once every process in it has ended. A process that outlived its child on purpose
    // keeps the cgroup; killed ones are waited for until the kernel says the cgroup emptied.
    const auto remove = [this] { return ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR) == 0; };
    if (remove() || errno != EBUSY || !killed_) return;
    if (wait_unpopulated(events_.get(), kRemoveWait)) remove();
}

void ChildCgroup::kill() {
    killed_ = true;
    if (kill_) (void)!::write(kill_.get(), "1", 1);
}

fs::path ChildCgroups::delegated(const fs::path& proc) {
    const auto path = own_cgroup(proc);
    const auto mount = cgroup2_mount(proc);
    if (!path || !mount) return {};
    const auto dir = *mount / fs::path(*path).relative_path();
    std::error_code ec;
    const bool owned = ::access(dir.c_str(), W_OK) == 0 && ::access((dir / "cgroup.procs").c_str(), W_OK) == 0 &&
                       fs::exists(dir / "cgroup.kill", ec) && (::geteuid() != 0 || marked_delegated(dir));
    return owned ? dir : fs::path();
}

void ChildCgroups::set_up(const fs::path& proc) {
    const auto& log = log::target("brix_server::process");
    const auto dir = delegated(proc);
    UniqueFd fd(dir.empty() ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Processes may only sit in leaves once children have cgroups beside them.
    const bool moved = fd && (::mkdirat(fd.get(), "server", 0755) == 0 || errno == EEXIST) && [&] {
        const UniqueFd leaf(::openat(fd.get(), "server", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return leaf && write_text(leaf.get(), "cgroup.procs", std::to_string(::getpid()));
    }();
    if (!moved) {
        log->info("process: no delegated cgroup v2; a helper past its time limit is ended through its process group");
        return;
    }
    log->info("process: each helper runs in a cgroup of its own below {}", dir.string());
    g_delegated_fd = fd.release();
}

std::optional<ChildCgroup> ChildCgroups::make() {
    if (g_delegated_fd < 0) return std::nullopt;
    const auto name = "child-" + std::to_string(g_next_child.fetch_add(1));
    UniqueFd parent(::fcntl(g_delegated_fd, F_DUPFD_CLOEXEC, 0));
    if (!parent || ::mkdirat(parent.get(), name.c_str(), 0755) != 0) return std::nullopt;
    const UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd procs(dir ? ::openat(dir.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC) : -1);
    UniqueFd kill(dir ? ::openat(dir.get(), "cgroup.kill", O_WRONLY | O_CLOEXEC) : -1);
    UniqueFd events(dir ? ::openat(dir.get(), "cgroup.events", O_RDONLY | O_CLOEXEC) : -1);
    if (!procs || !kill || !events) {
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
        return std::nullopt;
    }
    return ChildCgroup(std::move(parent), name, std::move(procs), std::move(kill), std::move(events));
}

}  // namespace brix::process
