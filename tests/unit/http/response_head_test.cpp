/*
 * Builds response heads and compares their whole text, so the order of fields and the closing
 * blank line are checked too. Framing comes from a HeadFraming value and the status, not from the
 * response's own fields. The Date line is cut out before most comparisons, and one test checks it
 * separately.
 */
#include "http/response_head.hpp"

#include <gtest/gtest.h>

namespace brix::http {
namespace {

// The head without its Date field, which changes every second.
std::string head_without_date(const Response& response, HeadFraming framing) {
    std::string head = response_head(response, framing);
    const auto date = head.find("Date: ");
    EXPECT_NE(date, std::string::npos);
    // The extra 2 takes the line's own CRLF along; without it an empty line would stay behind and
    // seem to end the head early.
    head.erase(date, head.find("\r\n", date) + 2 - date);
    return head;
}

TEST(ResponseHead, FramingFollowsTheStatusAndTheRequestVersion) {
    struct Case {
        int status;
        HeadFraming framing;
        std::string expected;
    };
    // Connection is written only where the answer departs from the version's default: `close` in
    // HTTP/1.1, `keep-alive` in HTTP/1.0. Status 304 gets no Content-Length although 120 is passed
    // in, and neither does 204. With no length known, the HTTP/1.1 answer is chunked.
    const Case cases[] = {
        {200, {.version = 11, .content_length = 5, .keep_alive = true}, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"},
        {404,
         {.version = 11, .content_length = 0, .keep_alive = false},
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {200,
         {.version = 10, .content_length = 2, .keep_alive = true},
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n"},
        {200,
         {.version = 10, .content_length = 2, .keep_alive = false},
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n"},
        {304, {.version = 11, .content_length = 120, .keep_alive = true}, "HTTP/1.1 304 Not Modified\r\n\r\n"},
        {204, {.version = 11, .content_length = 0, .keep_alive = true}, "HTTP/1.1 204 No Content\r\n\r\n"},
        {200,
         {.version = 11, .content_length = std::nullopt, .keep_alive = true},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(head_without_date(Response(c.status), c.framing), c.expected) << "status " << c.status;
}

TEST(ResponseHead, FieldsInOrderAndNoneThatCouldEndTheHeadOrChangeItsFraming) {
    Response response(200);
    response.headers().set("Content-Type", "text/plain");
    response.headers().add("Set-Cookie", "a=1");
    response.headers().add("Set-Cookie", "b=2");
    // A line break in a value or a name drops the whole field; nothing of it is escaped or cut
    // short.
    response.headers().set("X-Split", "x\r\nInjected: yes");
    response.headers().set("Bad\nName", "v");
    // The length and connection fields set here are dropped, whatever their letter case, because
    // the framing decides both: the head says length 0, not 999.
    response.headers().set("content-length", "999");
    response.headers().set("Connection", "keep-alive");
    EXPECT_EQ(head_without_date(response, {.content_length = 0}),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
              "Content-Length: 0\r\n\r\n");
}

TEST(ResponseHead, AnAnswersOwnDateIsKept) {
    Response response(200);
    response.headers().set("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
    const auto head = response_head(response, {.content_length = 0});
    EXPECT_NE(head.find("Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), std::string::npos);
    // The first and the last match being the same place proves that no second Date was added.
    EXPECT_EQ(head.find("Date: "), head.rfind("Date: "));
}

}  // namespace
}  // namespace brix::http
