// The two routes that mint stream tokens, and their tokens used on the stream paths end to end.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "app_log/app_logger.hpp"
#include "middleware/stream_token.hpp"
#include "support/app_fixture.hpp"
#include "support/manual_clock.hpp"

namespace brix {
namespace {

// Sends requests through a test application to follow a stream token from the route that mints it
// to the paths that accept it. A test posts to a mint route with a caller's claims, takes
// stream_token out of the JSON reply and puts it in the query of a stream request. Between
// requests the tests change the users table by SQL, because a token already handed out still
// depends on its holder's version, role and existence. gtest builds a new fixture object for each
// test, so these changes do not carry over to the next one.
class StreamTokenRoutes : public testing::Test {
protected:
    // The segment exists before the test body starts, so the answer for /hls/seg.ts turns on the
    // token and not on a missing file.
    StreamTokenRoutes() { app_.data().write("hls/seg.ts", "segment"); }
    auth::Claims readonly_claims() const { return test::readonly_claims(app_); }
    // The lock is a temporary that ends with this statement, so the next request finds the
    // database free.
    void execute(const std::string& sql) const { app_.services().database->lock()->exec(sql); }

    // Uses EXPECT because ASSERT needs a void function. After a refusal the reply has no
    // stream_token, so the parse or the lookup below throws and the test ends there.
    std::string mint(std::string_view route, const auth::Claims& claims) const {
        const auto reply = app_.call_as(claims, {.method = "POST", .target = std::string(route)});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return std::string(boost::json::parse(reply.body).at("stream_token").as_string());
    }

    test::AppFixture app_;
};

TEST_F(StreamTokenRoutes, HlsTokenForAnySessionOpensTheHlsFiles) {
    const auto reply = app_.call_as(readonly_claims(), {.method = "POST", .target = "/api/camera/hls-token"});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    // The token opens with its holder's id and a dot. What follows changes from run to run, so
    // only the prefix is compared.
    EXPECT_TRUE(reply.body.starts_with(R"({"expires_in":300,"stream_token":"user-ro.)")) << reply.body;
    const auto token = std::string(boost::json::parse(reply.body).at("stream_token").as_string());

    const auto segment = app_.get("/hls/seg.ts?stream_token=" + token);
    EXPECT_EQ(segment.status, 200);
    EXPECT_EQ(segment.body, "segment");
    // The same token that has just opened a segment gets a 401 at the telemetry socket.
    EXPECT_EQ(app_.get("/api/telemetry/mavlink.ws?stream_token=" + token).status, 401);

    // The caller's logout moves the version on: the token goes with the session.
    execute("UPDATE users SET token_version = 1 WHERE id = 'user-ro'");
    // The token was minted while the row held version 0. It is still well within its 300 seconds,
    // so the changed version alone is what refuses it.
    EXPECT_EQ(app_.get("/hls/seg.ts?stream_token=" + token).body, "Invalid or expired stream token");
}

// The token a rewritten playlist names its segments with.
std::string segment_token(std::string_view playlist) {
    // For "seg.ts?stream_token=abc\n" the match is at 0, the value starts at 20 and the newline is
    // at 23, which gives "abc". With no match the result is empty, and the callers' checks fail
    // instead of substr throwing. With no newline the count is huge, and substr stops at the end
    // of the text.
    const auto at = playlist.find("seg.ts?stream_token=");
    if (at == std::string_view::npos) return {};
    const auto start = at + std::string_view("seg.ts?stream_token=").size();
    return std::string(playlist.substr(start, playlist.find('\n', start) - start));
}

TEST_F(StreamTokenRoutes, APlaylistOpenedByATokenNamesItsSegmentsWithATokenOfTheSameHolder) {
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg.ts\n";
    app_.data().write("hls/stream.m3u8", playlist);
    const auto token = mint("/api/camera/hls-token", readonly_claims());

    // Conditional and range headers cannot bring the file back as it is.
    const auto opened = app_.call({.target = "/hls/stream.m3u8?stream_token=" + token,
                                   .headers = {{"Range", "bytes=0-3"}, {"If-None-Match", "*"}}});
    // Served as a plain file, the range would give a 206 with four bytes and the If-None-Match a
    // 304. Either would leave the player without segment lines that carry a token.
    ASSERT_EQ(opened.status, 200);
    const auto renewed = segment_token(opened.body);
    // The expected text is built around the token found in the reply, so this shows that the
    // segment line alone was changed.
    EXPECT_EQ(opened.body, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg.ts?stream_token=" + renewed + "\n");
    EXPECT_TRUE(renewed.starts_with("user-ro.")) << renewed;
    EXPECT_EQ(opened.header("Content-Type"), "application/vnd.apple.mpegurl");
    // The body now holds a credential made for this request, so it must not be stored, and no
    // validator is offered for it.
    EXPECT_EQ(opened.header("Cache-Control"), "no-store");
    EXPECT_FALSE(opened.header("ETag"));
    // The URI it names opens the segment by itself.
    EXPECT_EQ(app_.get("/hls/seg.ts?stream_token=" + renewed).body, "segment");

    // A session sees the file as it is, with the file server's validators; its query is ignored.
    for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"Authorization", "Bearer " + test::session_token(readonly_claims())}},
             {{"Cookie", "zub_session=" + test::session_token(readonly_claims())}}}) {
        // The request carries a session and a valid token together. Getting the untouched file
        // back shows that the session decides.
        const auto plain = app_.call({.target = "/hls/stream.m3u8?stream_token=" + token, .headers = headers});
        EXPECT_EQ(plain.status, 200);
        EXPECT_EQ(plain.body, playlist);
        EXPECT_TRUE(plain.header("ETag"));
    }
    // A missing playlist is the file service's own 404.
    const auto missing = app_.get("/hls/other.m3u8?stream_token=" + token);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
}

// Separates two ends of life: that of the token itself, and that of the session it was minted
// from, which is passed to the mint function on its own.
TEST_F(StreamTokenRoutes, ALapsedTokenReloadsThePlaylistWhileItsSessionLives) {
    app_.data().write("hls/stream.m3u8", "#EXTM3U\n#EXTINF:1.0,\nseg.ts\n");
    readonly_claims();  // the user the tokens stand for
    // The tokens are made by hand here, so they need the application's own secret. With another
    // one the 401s below would come from a bad signature and prove nothing about age.
    const JwtSecret secret{std::string(test::kTestJwtSecret)};
    const auto now = unix_seconds(system_clock().system_now());
    // With now at 1,000,000 this clock reads 996,400, so a token of 300 seconds ran out at
    // 996,700, while the live session lasts until 1,000,600.
    const auto minted_at = test::ManualClock(Clock::System{std::chrono::seconds(now - 3600)});
    const auto lapsed = [&](std::uint64_t session_expiry) {
        return middleware::mint_stream_token(secret, "user-ro", 0, session_expiry, middleware::StreamScope::kHls,
                                             minted_at);
    };
    const auto live_session = lapsed(now + 600);
    const auto ended_session = lapsed(now - 1);

    const auto reloaded = app_.get("/hls/stream.m3u8?stream_token=" + live_session);
    ASSERT_EQ(reloaded.status, 200) << reloaded.body;
    const auto renewed = segment_token(reloaded.body);
    // The reply must name a fresh token: a lapsed one would be refused on the segments, as checked
    // below.
    EXPECT_NE(renewed, live_session);
    EXPECT_EQ(app_.get("/hls/seg.ts?stream_token=" + renewed).body, "segment");
    // Only the playlist is renewed: a segment or the preview needs a token in date.
    for (const auto* path : {"/hls/seg.ts", "/api/camera/preview.mjpg"})
        EXPECT_EQ(app_.get(std::string(path) + "?stream_token=" + live_session).status, 401) << path;
    EXPECT_EQ(app_.get("/hls/stream.m3u8?stream_token=" + ended_session).status, 401);

    // Signing out ends it, the renewed token with it.
    execute("UPDATE users SET token_version = 1 WHERE id = 'user-ro'");
    EXPECT_EQ(app_.get("/hls/stream.m3u8?stream_token=" + live_session).status, 401);
    EXPECT_EQ(app_.get("/hls/seg.ts?stream_token=" + renewed).status, 401);
}

TEST_F(StreamTokenRoutes, HlsTokenNeedsAnIdentity) {
    EXPECT_EQ(app_.call({.method = "POST", .target = "/api/camera/hls-token"}).body,
              "Missing or invalid Authorization header");
    // A trusted peer may ask, but a token for no real user opens nothing.
    test::AppFixture trusted(test::kTrustLoopback);
    // No claims are sent here. The second application trusts the loopback address, and that is
    // enough for the mint route.
    const auto reply = trusted.call({.method = "POST", .target = "/api/camera/hls-token"});
    ASSERT_EQ(reply.status, 200);
    const auto token = std::string(boost::json::parse(reply.body).at("stream_token").as_string());
    EXPECT_TRUE(token.starts_with("trust-cidr.")) << token;
    // The holder "trust-cidr" has no row in the users table. The body is the gate's own refusal,
    // so the request never got as far as looking for a file.
    EXPECT_EQ(trusted.get("/hls/seg.ts?stream_token=" + token).body, "Invalid or expired stream token");
}

TEST_F(StreamTokenRoutes, WsTokenForAdminsOnlyAndLogged) {
    const auto reply = app_.call_as(test::admin_claims(), {.method = "POST", .target = "/api/telemetry/ws-token"});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    // The reply also names the path and the query parameter, so a client can put the URL together
    // from the reply alone.
    EXPECT_TRUE(reply.body.starts_with(R"({"expires_in":300,"path":"/api/telemetry/mavlink.ws",)"
                                       R"("query_param":"stream_token","stream_token":"default-admin.)"))
        << reply.body;

    // Log lines may still be queued, so they are flushed before the table is read.
    app_.services().app_log->flush();
    {
        // The inner block gives the database back before the next request needs it.
        auto db = app_.services().database->lock();
        SQLite::Statement lines(*db, "SELECT level, message FROM system_logs WHERE source = 'telemetry'");
        ASSERT_TRUE(lines.executeStep());
        EXPECT_EQ(lines.getColumn(0).getString(), "info");
        EXPECT_EQ(lines.getColumn(1).getString(), "MAVLink WebSocket URL minted by admin");
    }

    const auto refused = app_.call_as(readonly_claims(), {.method = "POST", .target = "/api/telemetry/ws-token"});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"Admin access required"})");
}

TEST_F(StreamTokenRoutes, MavlinkTokenStopsWorkingWhenItsHolderIsNoLongerAdmin) {
    const auto target =
        "/api/telemetry/mavlink.ws?stream_token=" + mint("/api/telemetry/ws-token", test::admin_claims());
    // A plain GET is no WebSocket handshake, so no success status can be expected. Anything but
    // 401 shows that the gate let the token through.
    EXPECT_NE(app_.get(target).status, 401);
    // Reuses the query after the '?' on the HLS path: the scope holds in this direction too.
    EXPECT_EQ(app_.get("/hls/seg.ts?" + target.substr(target.find('?') + 1)).status, 401);

    // The role is looked up at each use. Giving it back revives the same token, so a refusal is
    // not remembered, and deleting the row ends it as the demotion did.
    execute("UPDATE users SET role = 'readonly' WHERE id = 'default-admin'");
    EXPECT_EQ(app_.get(target).body, "Invalid or expired stream token");
    execute("UPDATE users SET role = 'admin' WHERE id = 'default-admin'");
    EXPECT_NE(app_.get(target).status, 401);
    execute("DELETE FROM users WHERE id = 'default-admin'");
    EXPECT_EQ(app_.get(target).body, "Invalid or expired stream token");
}

}  // namespace
}  // namespace brix
