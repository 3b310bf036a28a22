/*
 * Feeds raw request bytes to a RequestReader and checks what comes out: a body, a refusal status,
 * or the parts of the target. The reader is driven by handing bytes into its read space, reporting
 * how many arrived, and stepping the head and then the body until the step is no longer kNeedMore.
 * One test cuts each input in two at many places. The other keeps two requests in one buffer,
 * where start_request has to come between them.
 */
#include "http/request_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>

namespace brix::http {
namespace {

// Ends its own line, so a case can append further fields or the closing blank line directly.
const std::string kHost = "Host: zub.local\r\n";

// What one request read gives: the body, or the status it was refused with.
using Outcome = std::variant<std::string, int>;

// Reads one request (its body under limit) from the bytes, handed over in two parts split at
// `split`; the same outcome must come whatever the split.
Outcome read_split(const std::string& bytes, std::size_t split, std::size_t limit = 1024) {
    RequestReader reader;
    std::size_t given = 0;
    // Copies the input up to index `until`, in as many pieces as the reader's space demands. When
    // the reader offers no space it returns early, with `given` short of `until`, since the loop
    // could not advance.
    const auto give = [&](std::size_t until) {
        while (given < until) {
            const auto space = reader.read_space();
            const auto n = std::min(space.size(), until - given);
            std::memcpy(space.data(), bytes.data() + given, n);
            reader.received(n);
            given += n;
            if (n == 0) return;
        }
    };
    // Drives one phase, head or body. The body phase may start with `given` already past the
    // split; the first hand-over then does nothing, and the reader works from what it has
    // buffered.
    const auto step_through = [&](auto read) -> ReadResult {
        give(std::min(split, bytes.size()));
        auto step = read();
        while (step && *step == ReadStep::kNeedMore && given < bytes.size()) {
            // Hand over what fits; the reader must have room while it asks for more.
            const auto before = given;
            give(std::min(bytes.size(), given + reader.read_space().size()));
            EXPECT_GT(given, before);
            step = read();
        }
        return step;
    };
    auto head = step_through([&] { return reader.read_head(); });
    if (!head) return head.error();
    // -1 marks input that ended while the reader still wanted more. No case expects it, so a
    // stalled read shows up as a wrong outcome.
    if (*head == ReadStep::kNeedMore) return -1;
    if (!reader.has_body()) return std::string();
    auto body = step_through([&] { return reader.read_body(limit); });
    if (!body) return body.error();
    if (*body == ReadStep::kNeedMore) return -1;
    // Too large is a step and not an error, so it is mapped to 413 here to be compared like the
    // other refusals.
    if (*body == ReadStep::kTooLarge) return 413;
    return reader.take_message().body();
}

TEST(RequestReader, SameOutcomeAtEverySplit) {
    // Already kHeadLimit characters by itself, so a head that holds it along with other fields
    // must exceed the limit.
    const std::string long_line(kHeadLimit, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
    };
    // Chunk sizes are hexadecimal: 401 announces 1025 bytes, one more than the default limit of
    // 1024, and 10000000000000000 is 2 to the power of 64, one more than 64 bits can hold. In the
    // accepted chunked case the pieces of 4 and 3 bytes join to `abcdefg`, without the extension
    // or the trailer.
    const Case cases[] = {
        {"plain get", "GET / HTTP/1.1\r\n" + kHost + "\r\n", std::string()},
        {"length body", "POST /a HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\n\r\nhello", std::string("hello")},
        {"chunks, extension, trailer",
         "POST /a HTTP/1.1\r\n" + kHost +
             "Transfer-Encoding: chunked\r\n\r\n4;a=b\r\nabcd\r\n3\r\nefg\r\n0\r\nX: y\r\n\r\n",
         std::string("abcdefg")},
        {"HTTP/1.0 needs no host", "GET / HTTP/1.0\r\n\r\n", std::string()},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two hosts", "GET / HTTP/1.1\r\n" + kHost + kHost + "\r\n", 400},
        {"two hosts in HTTP/1.0", "GET / HTTP/1.0\r\n" + kHost + kHost + "\r\n", 400},
        {"bad target", "GET /a b HTTP/1.1\r\n" + kHost + "\r\n", 400},
        {"head past the limit", "GET / HTTP/1.1\r\n" + kHost + "X: " + long_line + "\r\n\r\n", 431},
        {"chunk size overflows",
         "POST /a HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", 400},
        {"bare line feeds in chunk lines",
         "POST /a HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n4\nabcd\n0\n\n", 400},
        {"chunk extension past the limit",
         "POST /a HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n1;" + long_line, 431},
        {"trailer past the limit",
         "POST /a HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: " + long_line, 431},
        {"body past the limit",
         "POST /a HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n" + std::string("401\r\n") +
             std::string(1025, 'z') + "\r\n0\r\n\r\n",
         413},
    };
    for (const auto& c : cases) {
        // Split 0 makes the reader step before it has any byte, and the last split of a short
        // input hands over everything at once. Inputs above 512 bytes advance by 97, so one of
        // 1100 bytes is read 12 times instead of 1101.
        for (std::size_t split = 0; split <= c.bytes.size(); split += c.bytes.size() > 512 ? 97 : 1)
            EXPECT_EQ(read_split(c.bytes, split), c.outcome) << c.name << ", split at " << split;
    }
}

TEST(RequestReader, PipelinedRequestsAndTheTargetSplit) {
    RequestReader reader;
    const std::string bytes =
        "GET /a/b?x=1&y HTTP/1.1\r\n" + kHost + "\r\nPOST /c HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\n\r\nok";
    const auto space = reader.read_space();
    // Both requests go in with a single copy, so the first read space has to hold all of `bytes`.
    std::memcpy(space.data(), bytes.data(), bytes.size());
    reader.received(bytes.size());

    ASSERT_EQ(reader.read_head(), ReadStep::kDone);
    // The target is cut at the question mark, which belongs to neither part: `/a/b?x=1&y` gives
    // `/a/b` and `x=1&y`.
    const auto first = request_from(reader.head());
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.path, "/a/b");
    EXPECT_EQ(first.query, "x=1&y");
    EXPECT_EQ(first.headers.get("Host"), "zub.local");
    EXPECT_FALSE(reader.has_body());
    (void)reader.take_message();

    // Bytes received beyond the first request survive the restart. The reader is therefore not
    // idle, and the second head completes without further input.
    reader.start_request();
    EXPECT_FALSE(reader.idle());
    ASSERT_EQ(reader.read_head(), ReadStep::kDone);
    EXPECT_EQ(reader.content_length(), 2u);
    // The limit equals the body's length, which shows that a body of exactly the limit is
    // accepted.
    ASSERT_EQ(reader.read_body(2), ReadStep::kDone);
    EXPECT_EQ(reader.take_message().body(), "ok");
    reader.start_request();
    EXPECT_TRUE(reader.idle());
}

}  // namespace
}  // namespace brix::http
