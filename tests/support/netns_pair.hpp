// Two network namespaces of a test's own, joined by a veth pair with private addresses that
// exist only inside them: 10.29.0.1/24 and fd00:29::1/64 on the first side, .2 and ::2 on the
// second, loopback up in both. For tests whose peers must reach each other over something other
// than loopback (ICE gathers no loopback candidates). Needs root; create() says why it could
// not when it cannot, and the test skips.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace brix::test {

class NetnsPair {
public:
    static std::expected<std::unique_ptr<NetnsPair>, std::string> create();
    // Leaves the first namespace if the calling thread entered it, and deletes both.
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    const std::string& first() const { return first_; }
    const std::string& second() const { return second_; }

    // Moves the calling thread (and the threads and processes it starts from now on) into the
    // first namespace.
    std::expected<void, std::string> enter_first();
    // The argument list that runs a program in the first or the second namespace.
    std::vector<std::string> in_first(std::vector<std::string> command) const;
    std::vector<std::string> in_second(std::vector<std::string> command) const;

private:
    NetnsPair(std::string first, std::string second) : first_(std::move(first)), second_(std::move(second)) {}

    std::string first_;
    std::string second_;
    int home_ = -1;  // the namespace the thread came from, while it is in the first
};

}  // namespace brix::test
