// Replays the request fuzzer's corpus in every test run: each input keeps the reader's and the
// gate's contract, and the hostile seeds are refused the way a client should see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fuzz/request_input.hpp"
#include "support/fuzz_corpus.hpp"

namespace brix::fuzz {
namespace {

TEST(RequestCorpus, EveryInputKeepsTheReadersContract) {
    const auto inputs = test::fuzz_corpus("request");
    ASSERT_FALSE(inputs.empty());
    for (const auto& [name, input] : inputs) EXPECT_TRUE(read_connection(test::as_fuzz_input(input))) << name;
}

// The status the first request of a seed ends with: refused while reading, refused by the gate,
// or 0 when it was read whole.
int first_outcome(const std::string& input) {
    http::RequestReader reader;
    std::string_view bytes(input.data() + 1, input.size() - 1);
    const auto read = [&](auto step) {
        auto result = step();
        while (result && *result == http::ReadStep::kNeedMore && !bytes.empty()) {
            const auto space = reader.read_space();
            const auto n = std::min(space.size(), bytes.size());
            std::memcpy(space.data(), bytes.data(), n);
            reader.received(n);
            bytes.remove_prefix(n);
            result = step();
        }
        return result;
    };
    const auto head = read([&] { return reader.read_head(); });
    if (!head) return head.error();
    auto request = http::request_from(reader.head());
    request.peer = "127.0.0.1";
    if (const auto decision = middleware::decide(request, request_gate_context()); !decision)
        return decision.error().status;
    if (!reader.has_body()) return 0;
    const auto body = read([&] { return reader.read_body(1024); });
    return body ? 0 : body.error();
}

TEST(RequestCorpus, HostileSeedsAreRefused) {
    const auto inputs = test::fuzz_corpus("request");
    const std::pair<const char*, int> cases[] = {
        {"no-host", 400},
        {"two-hosts", 400},
        {"http10-no-host", 0},
        {"chunk-size-overflow", 400},
        {"chunk-bare-lf", 400},
        {"chunk-endless-extension", 431},
        {"chunk-endless-trailer", 431},
        {"unauthenticated-upload", 401},
        {"malformed-path", 400},
        {"bearer-cookie", 401},
        {"chunked", 0},
    };
    for (const auto& [name, status] : cases) EXPECT_EQ(first_outcome(inputs.at(name)), status) << name;
}

}  // namespace
}  // namespace brix::fuzz
