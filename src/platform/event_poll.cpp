/*
 * Wraps one epoll instance, whose events land in a buffer the object owns and reuses.
 */
#include "platform/event_poll.hpp"

#include <cerrno>
#include <system_error>

namespace brix::platform {

EventPoll::EventPoll() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!fd_) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

bool EventPoll::watch(int fd, std::uint64_t tag) {
    epoll_event event{.events = EPOLLIN, .data = {.u64 = tag}};
    if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &event) == 0) return true;
    // The descriptor is already in the set, so its entry is modified to carry the new tag.
    return errno == EEXIST && ::epoll_ctl(fd_.get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventPoll::unwatch(int fd) {
    if (fd >= 0) ::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

std::span<const epoll_event> EventPoll::wait(std::chrono::milliseconds timeout) {
    const int ready =
        ::epoll_wait(fd_.get(), events_.data(), static_cast<int>(events_.size()), static_cast<int>(timeout.count()));
    // Failures look like a timeout here. Ready descriptors beyond the buffer's size stay ready for
    // a later wait.
    if (ready <= 0) return {};
    return {events_.data(), static_cast<std::size_t>(ready)};
}

}  // namespace brix::platform
