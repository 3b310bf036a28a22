/*
 * Compares HMAC-SHA256 results with known values, first for changes of key within one thread and
 * then for several threads at once. Both tests draw on the same list of vectors and compare
 * lower-case hex text, so a vector added there is covered by both.
 */
#include "crypto/hmac_sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace brix::crypto {
namespace {

std::string hex(const HmacSha256& mac) {
    std::string out;
    // Two digits per byte, with a leading zero kept: 0x0b becomes "0b".
    for (const auto byte : mac) out += fmt::format("{:02x}", byte);
    return out;
}

struct Vector {
    std::string key;
    std::string message;
    std::string mac;
};

// RFC 4231 cases 1, 2 and 6 (a key longer than the block), and the empty key.
std::vector<Vector> vectors() {
    return {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
}

TEST(HmacSha256, KnownMacsWhateverKeyCameBefore) {
    // Each key follows every other one and itself, so a context kept from the previous call
    // must never sign with the wrong key.
    const auto cases = vectors();
    // Four vectors give 16 ordered pairs per round, four of them the same key twice running.
    for (int round = 0; round < 2; ++round)
        for (const auto& before : cases)
            for (const auto& c : cases) {
                (void)hmac_sha256(before.key, before.message);
                EXPECT_EQ(hex(hmac_sha256(c.key, c.message)), c.mac) << "key of " << c.key.size() << " bytes";
            }
}

TEST(HmacSha256, ThreadsOfTheirOwnAgree) {
    std::vector<std::thread> threads;
    // Each thread writes to its own element, so no lock is needed; the results are read after the
    // joins.
    std::vector<std::string> results(8);
    const auto cases = vectors();
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                // Thread 1 goes through vectors 1, 2, 3, 0 and so on, so neighbouring threads
                // start with different keys.
                const auto& c = cases[(t + static_cast<std::size_t>(i)) % cases.size()];
                if (hex(hmac_sha256(c.key, c.message)) != c.mac) results[t] = "wrong mac for " + c.message;
            }
        });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace brix::crypto
