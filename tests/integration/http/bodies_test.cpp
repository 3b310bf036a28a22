// Request bodies as handlers read them: JSON under its media-type rule and limit, content
// decodings, and the raw reader's own limit.
#include <gtest/gtest.h>

#include <thread>

#include "support/app_fixture.hpp"
#include "support/compression.hpp"

namespace brix {
namespace {

using test::HttpCall;
using namespace std::chrono_literals;

// Sends POST bodies to a running test server and compares what the echo, record and raw routes
// answer. Each test starts its own AppFixture. Calls are usually built with json_post or inline
// and handed to app.call, while two tests write bytes straight to an HttpClient because they
// control exactly what is sent and when. The echo route returns an accepted body unchanged, so
// equality with the plain document shows that the handler saw it whole and decoded. Refusals are
// checked by status and by error text, since the text tells which check answered.
HttpCall json_post(std::string body, std::vector<std::pair<std::string, std::string>> extra = {}) {
    HttpCall call{.method = "POST", .target = "/api/test/echo", .headers = {{"Content-Type", "application/json"}}};
    for (auto& header : extra) call.headers.push_back(std::move(header));
    call.body = std::move(body);
    return call;
}

// A JSON document of exactly the given size.
std::string json_of_size(std::size_t size) {
    // The fixed text around the filler takes 6 + 2 = 8 bytes, so a size of 65536 gives 65528 x's.
    // A size below 8 would wrap the unsigned subtraction and ask for an enormous string.
    return "{\"a\":\"" + std::string(size - 8, 'x') + "\"}";
}

TEST(JsonBody, MediaTypeRule) {
    test::AppFixture app(test::kTrustLoopback);
    struct Case {
        std::optional<std::string> content_type;
        int status;
    };
    // Matching ignores case and parameters and accepts a +json suffix, but "jsonx" shows that a
    // mere prefix is not enough.
    const Case cases[] = {
        {"application/json", 200},  {"application/json; charset=utf-8", 200},
        {"Application/JSON", 200},  {"application/merge-patch+json", 200},
        {"text/json", 200},         {"text/plain", 400},
        {"application/jsonx", 400}, {std::nullopt, 400},
    };
    for (const auto& c : cases) {
        HttpCall call{.method = "POST", .target = "/api/test/echo", .body = "{\"k\":1}"};
        // The nullopt case must send no Content-Type at all, which is different from sending an
        // empty one.
        if (c.content_type) call.headers.emplace_back("Content-Type", *c.content_type);
        const auto reply = app.call(call);
        EXPECT_EQ(reply.status, c.status) << c.content_type.value_or("none");
        EXPECT_EQ(c.status == 200 ? reply.body : reply.error(), c.status == 200 ? "{\"k\":1}" : "Content type error");
    }
}

TEST(JsonBody, LimitIsExactlyTheJsonSize) {
    test::AppFixture app(test::kTrustLoopback);
    // The limit is inclusive: 65536 bytes pass and one byte more is refused.
    const auto fits = app.call(json_post(json_of_size(65536)));
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body.size(), 65536u);

    const auto over = app.call(json_post(json_of_size(65537)));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.error(), "JSON payload (65537 bytes) is larger than allowed (limit: 65536 bytes).");
    EXPECT_EQ(over.header("Content-Type"), "application/json");

    // Declared too large: answered from the head alone, before any body byte is sent.
    test::HttpClient client(app.port());
    // Only the head is written. A server that waited for the ten million bytes would never answer,
    // and read_reply would get no reply.
    client.write_raw(
        "POST /api/test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 10000000\r\n\r\n");
    const auto early = client.read_reply();
    EXPECT_EQ(early.status, 413);
    EXPECT_EQ(early.error(), "JSON payload (10000000 bytes) is larger than allowed (limit: 65536 bytes).");

    // No length declared: the body is cut off once it passes the limit.
    const auto chunked = app.call(json_post(json_of_size(70000), {{"Transfer-Encoding", "chunked"}}));
    EXPECT_EQ(chunked.status, 413);
    // With no declared length there is no total to report, so this text differs from the one
    // above, which names the payload's size.
    EXPECT_EQ(chunked.error(), "JSON payload has exceeded limit (65536 bytes).");
}

TEST(JsonBody, ContentEncodings) {
    test::AppFixture app(test::kTrustLoopback);
    // The document is 9 + 3000 + 2 = 3011 bytes, well under the limit, so only the decoding is on
    // trial here.
    const std::string document = "{\"name\":\"" + std::string(3000, 'z') + "\"}";
    struct Case {
        std::string encoding;
        std::string body;
    };
    const Case cases[] = {
        {"gzip", test::gzip(document)}, {"deflate", test::zlib_deflate(document)},
        {"br", test::brotli(document)}, {"zstd", test::zstd(document)},
        {"identity", document},
    };
    for (const auto& c : cases) {
        const auto reply = app.call(json_post(c.body, {{"Content-Encoding", c.encoding}}));
        EXPECT_EQ(reply.status, 200) << c.encoding << " " << reply.body;
        EXPECT_EQ(reply.body, document) << c.encoding;
    }
}

TEST(JsonBody, RequestCutAtEveryByteIsReadWhole) {
    test::AppFixture app(test::kTrustLoopback);
    // Compressing the body puts the cuts inside the gzip stream too, not just inside the head.
    // Content-Length below counts these compressed bytes, not the decoded text.
    const std::string body = test::gzip(R"({"k":[1,2,3],"s":"text"})");
    const std::string request =
        "POST /api/test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Encoding: gzip\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    test::HttpClient client(app.port());
    // Running from 1 to size - 1 keeps both parts non-empty. All rounds share one connection, so
    // each reply has to be read before the next request is written.
    for (std::size_t cut = 1; cut < request.size(); ++cut) {
        client.write_raw(std::string_view(request).substr(0, cut));
        // The first part arrives on its own before the rest is sent.
        std::this_thread::sleep_for(1ms);
        client.write_raw(std::string_view(request).substr(cut));
        const auto reply = client.read_reply();
        // ASSERT rather than EXPECT: after a failed round the shared connection may be out of
        // step, and later rounds would report misleading errors.
        ASSERT_EQ(reply.status, 200) << "cut at " << cut;
        ASSERT_EQ(reply.body, R"({"k":[1,2,3],"s":"text"})") << "cut at " << cut;
    }
}

TEST(JsonBody, CorruptStreamsAndBombs) {
    test::AppFixture app(test::kTrustLoopback);
    auto corrupt = test::gzip("{\"a\":1}");
    // XOR with a non-zero value is certain to change the byte, so the stream really differs from
    // valid gzip output.
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
    std::string varied;
    // The numbers run 0, 7919, 5831, 3743 and do not repeat within 3000 steps, because 7919 and
    // 10007 share no factor. Text this varied keeps the brotli output long enough for half of it
    // to be a real truncation. The largest product, 2999 * 7919, still fits an int.
    for (int i = 0; i < 3000; ++i) varied += std::to_string(i * 7919 % 10007) + ",";
    const auto whole = test::brotli(varied);
    const std::string cut = whole.substr(0, whole.size() / 2);
    // The std::string wrappers are needed: every pair in the braced list must have the same type,
    // or the list's type cannot be deduced.
    for (const auto& [encoding, body] : {std::pair{"gzip", corrupt}, std::pair{"gzip", std::string("not gzip")},
                                         std::pair{"br", cut}, std::pair{"zstd", std::string("nope")}}) {
        const auto reply = app.call(json_post(body, {{"Content-Encoding", encoding}}));
        EXPECT_EQ(reply.status, 400) << encoding;
        EXPECT_EQ(reply.error(), "Error that occur during reading payload: can not decode content-encoding")
            << encoding;
    }

    // Fifty megabytes of blanks compress to a few kilobytes; decoding stops at the limit.
    const std::string bomb = test::zstd(std::string(50 * 1024 * 1024, ' '));
    // The compressed body must itself be under the limit; otherwise the 413 could come from its
    // declared length and would prove nothing about decoding.
    ASSERT_LT(bomb.size(), 65536u);
    for (const auto& [encoding, body] :
         {std::pair{"zstd", bomb}, std::pair{"gzip", test::gzip(std::string(10 * 1024 * 1024, ' '))}}) {
        const auto reply = app.call(json_post(body, {{"Content-Encoding", encoding}}));
        EXPECT_EQ(reply.status, 413) << encoding;
        EXPECT_EQ(reply.error(), "JSON payload has exceeded limit (65536 bytes).") << encoding;
    }
}

TEST(JsonBody, ParseErrorsCarryLineAndColumn) {
    test::AppFixture app(test::kTrustLoopback);
    struct Case {
        std::string body;
        std::string position;
    };
    const Case cases[] = {
        {"{\n  \"a\": tru\n}", "at line 3 column 0"},
        {"", "at line 1 column 0"},
        {"{} []", "at line 1 column 4"},
    };
    for (const auto& c : cases) {
        const auto reply = app.call(json_post(c.body));
        EXPECT_EQ(reply.status, 400) << c.body;
        // Only the prefix and the position are fixed here; the reason between them is left open.
        EXPECT_TRUE(reply.error().starts_with("Json deserialize error: ")) << reply.body;
        EXPECT_TRUE(reply.error().ends_with(c.position)) << reply.body;
    }
}

TEST(JsonBody, DeclaredRecordsAreDecodedStrictly) {
    test::AppFixture app(test::kTrustLoopback);
    const auto post = [&](std::string body) {
        return app.call({.method = "POST",
                         .target = "/api/test/record",
                         .headers = {{"Content-Type", "application/json"}},
                         .body = std::move(body)});
    };
    EXPECT_EQ(post(R"({"host":"127.0.0.1","port":14550})").body, "127.0.0.1:14550");
    const auto wrong = post(R"({"host":"h","port":"14550"})");
    EXPECT_EQ(wrong.status, 400);
    // Column 26 is the closing quote of "14550": the string is read to its end before its type is
    // refused.
    EXPECT_EQ(wrong.error(), "Json deserialize error: invalid type: string, expected an integer at line 1 column 26");
    EXPECT_EQ(wrong.header("Content-Type"), "application/json");
    // Column 27 is the closing quote of the second "port" key, so the duplicate is reported before
    // its value is read.
    EXPECT_EQ(post(R"({"host":"h","port":1,"port":2})").error(),
              "Json deserialize error: duplicate field `port` at line 1 column 27");
    EXPECT_EQ(post(R"({"host":"h","port":1})").status, 200);
    // The empty object lacks both fields, yet the media type is what gets reported, so that check
    // comes before decoding.
    EXPECT_EQ(app.call({.method = "POST", .target = "/api/test/record", .body = "{}"}).error(), "Content type error");
}

TEST(RawBody, OwnLimitOfFourMebibytes) {
    test::AppFixture app(test::kTrustLoopback);
    const auto raw = [&](std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        return app.call(
            {.method = "POST", .target = "/api/test/raw", .headers = std::move(headers), .body = std::move(body)});
    };
    // The route answers with the number of bytes it read, as decimal text. No Content-Type is
    // sent, so the raw reader does not ask for one.
    EXPECT_EQ(raw(std::string(4194304, 'p')).body, "4194304");
    EXPECT_EQ(raw(test::gzip(std::string(100000, 'p')), {{"Content-Encoding", "gzip"}}).body, "100000");
    // Both bodies are one byte over 4 * 1024 * 1024. The gzip one is tiny on the wire, so its
    // refusal shows that the limit counts decoded bytes.
    for (auto reply :
         {raw(std::string(4194305, 'p')), raw(test::gzip(std::string(4194305, 'p')), {{"Content-Encoding", "gzip"}})}) {
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(reply.error(), "payload reached size limit");
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
    }
}

}  // namespace
}  // namespace brix
