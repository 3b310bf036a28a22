#include "platform/named_thread.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "panic/fatal_error.hpp"

namespace brix {

std::expected<std::thread, std::string> spawn_named_thread(std::string name, std::function<void()> body) {
    try {
        return std::thread([name, body = std::move(body)] {
            ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            try {
                body();
            } catch (const std::exception& e) {
                panic::report_thread_failure(name, e.what());
            } catch (...) {
                panic::report_thread_failure(name, {});
            }
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace brix
