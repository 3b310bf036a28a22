/*
 * Checks how a request is judged by the page that sent it: whether it acts for the user, which
 * page it names, and whether that page is another origin than the server's. The server's own
 * origin is taken from the Host header, so the helper gives each request the same Host and the
 * cases vary only the method and the other fields.
 */
#include "middleware/browser_origin.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brix::middleware {
namespace {

http::Request request_with(std::string method, std::vector<std::pair<std::string, std::string>> fields) {
    http::Request request;
    request.method = std::move(method);
    // The port is part of the comparison below: a page on 8080 is the server's own, one on 8090 is
    // not.
    request.headers.set("Host", "192.168.1.20:8080");
    for (const auto& [name, value] : fields) request.headers.add(name, value);
    return request;
}

TEST(BrowserOrigin, WhatActsIsAnyMethodButAReadAndEveryWebSocket) {
    struct Case {
        std::string method;
        std::optional<std::string> upgrade;
        bool acts;
    };
    // Method names are case-sensitive, so "get" is not a read. The Upgrade value is a list
    // compared without regard to case: "h2c, websocket" makes a GET act, "h2c" alone does not.
    const Case cases[] = {
        {"GET", std::nullopt, false},   {"HEAD", std::nullopt, false},   {"OPTIONS", std::nullopt, false},
        {"POST", std::nullopt, true},   {"PUT", std::nullopt, true},     {"PATCH", std::nullopt, true},
        {"DELETE", std::nullopt, true}, {"get", std::nullopt, true},     {"GET", "websocket", true},
        {"GET", "WebSocket", true},     {"GET", "h2c, websocket", true}, {"GET", "h2c", false},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> fields;
        if (c.upgrade) fields.emplace_back("Upgrade", *c.upgrade);
        EXPECT_EQ(acts_for_the_user(request_with(c.method, fields)), c.acts)
            << c.method << " " << c.upgrade.value_or("");
    }
}

TEST(BrowserOrigin, TheSendingPageIsTheOriginElseTheRefererWithoutItsPath) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::optional<std::string_view> page;
        bool other;
    };
    // Origin wins whenever it is present: the "null" row stays foreign although its Referer is the
    // server's own page.
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{{"Origin", "http://192.168.1.20:8080"}}, "http://192.168.1.20:8080", false},
        {{{"Origin", "http://192.168.1.20:8090"}}, "http://192.168.1.20:8090", true},
        {{{"Origin", "null"}, {"Referer", "http://192.168.1.20:8080/"}}, "null", true},
        {{{"Referer", "http://192.168.1.20:8080/settings?tab=x"}}, "http://192.168.1.20:8080", false},
        // The path of a page may hold a token: it stays out of what is logged.
        {{{"Referer", "http://192.168.1.20:8090/view?stream_token=secret"}}, "http://192.168.1.20:8090", true},
        {{{"Referer", "http://192.168.1.20:8090#x"}}, "http://192.168.1.20:8090", true},
        {{{"Referer", "garbage"}}, "garbage", true},
    };
    for (const auto& c : cases) {
        const auto request = request_with("POST", c.fields);
        EXPECT_EQ(sending_page(request), c.page) << c.page.value_or("(none)");
        EXPECT_EQ(names_other_page(request), c.other) << c.page.value_or("(none)");
    }
    // Without a Host, no page is the server's own.
    http::Request no_host;
    no_host.headers.set("Origin", "http://192.168.1.20:8080");
    EXPECT_TRUE(names_other_page(no_host));
    EXPECT_TRUE(has_other_origin(no_host));
    // Only Origin counts for has_other_origin; a foreign Referer alone does not.
    EXPECT_FALSE(has_other_origin(request_with("POST", {{"Referer", "http://evil.example/"}})));
}

}  // namespace
}  // namespace brix::middleware
