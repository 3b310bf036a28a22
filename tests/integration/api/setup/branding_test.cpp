// The branding record, the logo file's static answers, the upload and the reset. Reads go over
// HTTP; changes are administrators' only, so they call the handlers with the identity the
// request gate would have admitted.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "api/setup/branding.hpp"
#include "app_log/app_logger.hpp"
#include "auth/claims.hpp"
#include "db/database.hpp"
#include "http/body_reader.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/test_images.hpp"

namespace brix {
namespace {

using test::Bytes;

// Exercises the logo branding routes against an application built for each test. Reads go through
// app_ as HTTP calls, while uploads and resets are built by change() and passed by run() to the
// handlers over the same services, so a change made one way shows up in the other. The files under
// branding/ and the system_logs rows are the shared state, and tests check them next to the
// answers. Changes are counted per peer address, so the address a test picks decides which calls
// share a count.
constexpr std::string_view kDefaultRecord =
    R"({"logo_url":"/logo-veltrosan.png","custom_logo":false,"updated_at_unix":null,)"
    R"("max_upload_bytes":4194304,"max_width":640,"max_height":180})";

// No request gate runs on this path, so the claims are set by hand. The expected log lines name
// the sub, default-admin, and not the username.
http::Request change(std::string method, std::string peer, std::string body = {}, std::string role = "admin") {
    http::Request request;
    request.method = std::move(method);
    request.target = request.path = "/api/branding/logo";
    request.peer = std::move(peer);
    request.body = std::move(body);
    request.claims = std::make_shared<const auth::Claims>(
        auth::Claims{.sub = "default-admin", .username = "admin", .role = std::move(role)});
    return request;
}

// Copies by range, so zero bytes inside an image do not end the string.
std::string as_text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The reference points into the response, which must outlive it. A body that is not held as a
// string makes std::get throw and fails the test.
const std::string& text_of(const http::Response& response) {
    return std::get<std::string>(response.body());
}

// Returned by value, because the parsed document is a temporary that ends with this statement.
boost::json::object json_of(const http::Response& response) {
    return boost::json::parse(text_of(response)).as_object();
}

// Runs the handler over the application's services as the application would, with any
// AppError turned into its answer.
http::Response run(http::Response (*handler)(const http::Request&, const api::BrandingRoutes&),
                   const http::Request& request, const Services& services) {
    // The routes are rebuilt for each call, yet counts carry over from one call to the next
    // because logo_changes comes from the services. The rate-limit tests depend on that.
    const api::BrandingRoutes routes{.data_dir = services.config->data_dir,
                                     .app_log = *services.app_log,
                                     .logo_changes = *services.logo_changes,
                                     .clock = services.clock};
    return test::answer([&] { return handler(request, routes); });
}

// GoogleTest constructs the fixture anew for each test, so app_ and what it holds are not carried
// from one test to the next.
class BrandingTest : public ::testing::Test {
protected:
    // The handler's answer comes back unparsed, so a test can check refusals and successes alike.
    http::Response upload(const std::string& peer, std::string body, std::string role = "admin") {
        return run(api::upload_logo, change("POST", peer, std::move(body), std::move(role)), app_.services());
    }
    http::Response reset(const std::string& peer, std::string role = "admin") {
        return run(api::reset_logo, change("DELETE", peer, {}, std::move(role)), app_.services());
    }
    std::filesystem::path logo_file(std::string_view name) const { return app_.data() / "branding" / name; }
    // Writes the file directly, past the handlers, so planting a logo adds no branding log line
    // and uses up none of the address's allowed changes.
    void put(std::string_view name, std::string_view content) const {
        app_.data().write(fmt::format("branding/{}", name), content);
    }
    // Gives each entry as level, space, message, oldest first. Comparing the whole vector
    // therefore also proves that nothing else was logged for branding.
    std::vector<std::string> branding_log() const {
        // Flushed before the query, so that entries still waiting to be written are in the table
        // when it is read.
        app_.services().app_log->flush();
        std::vector<std::string> lines;
        const auto db = app_.services().database->lock();
        // Declared after the lock, so the statement is destroyed while the connection is still
        // held.
        SQLite::Statement query(*db, "SELECT level, message FROM system_logs WHERE source = 'branding' ORDER BY id");
        while (query.executeStep()) {
            lines.push_back(query.getColumn(0).getString() + " " + query.getColumn(1).getString());
        }
        return lines;
    }

    // The reads need a signed-in caller; the loopback client is a trusted viewer.
    test::AppFixture app_{test::kTrustLoopback};
};

TEST_F(BrandingTest, WithoutLogoTheDefaultIsDescribedAndNothingServed) {
    const auto record = app_.get("/api/branding");
    EXPECT_EQ(record.status, 200);
    EXPECT_EQ(record.header("Cache-Control"), "no-store");
    EXPECT_EQ(record.body, kDefaultRecord);

    const auto logo = app_.get("/api/branding/logo?v=1");
    EXPECT_EQ(logo.status, 404);
    EXPECT_EQ(logo.body, R"({"error":"custom logo not configured"})");

    // Resetting with no logo stored is a success, not a 404, and it is logged like any other
    // reset.
    const auto cleared = reset("198.51.100.1");
    EXPECT_EQ(cleared.status(), 200);
    EXPECT_EQ(cleared.headers().get("Cache-Control"), "no-store");
    EXPECT_EQ(text_of(cleared), kDefaultRecord);
    EXPECT_EQ(branding_log(), std::vector<std::string>{"info Custom logo reset to default by default-admin"});
}

TEST_F(BrandingTest, OpaqueUploadIsStoredAsFittedJpegAndReplacesThePng) {
    // The old PNG has to go: when both files exist the PNG is the one served, so a leftover would
    // hide the new JPEG.
    put("sidebar-logo.png", "old png");
    // To fit 640x180 the scale is the smaller of 640/2000 = 0.32 and 180/500 = 0.36, which gives
    // 640x160 and keeps the proportions.
    const auto image = as_text(test::png_file(2000, 500, 3, test::gradient(2000, 500, 3)));

    const auto reply = upload("198.51.100.2", image);
    ASSERT_EQ(reply.status(), 200) << text_of(reply);
    EXPECT_EQ(reply.headers().get("Cache-Control"), "no-store");
    const auto body = json_of(reply);
    // The size is read from disk because the encoder decides it. The reply and the log line must
    // both report this same number.
    const auto stored = std::filesystem::file_size(logo_file("sidebar-logo.jpg"));
    EXPECT_FALSE(std::filesystem::exists(logo_file("sidebar-logo.png")));
    // Members in name order; the record inside keeps its own order.
    EXPECT_EQ(boost::json::serialize(body),
              fmt::format(R"({{"bytes":{},"compressed":true,"content_type":"image/jpeg","height":160,"logo":{},)"
                          R"("status":"ok","width":640}})",
                          stored, app_.get("/api/branding").body));
    EXPECT_TRUE(body.at("logo").at("logo_url").as_string().starts_with("/api/branding/logo?v="));
    EXPECT_EQ(branding_log(), std::vector<std::string>{fmt::format(
                                  "info Custom logo updated by default-admin ({} -> {} bytes, 640x160, image/jpeg)",
                                  image.size(), stored)});
}

TEST_F(BrandingTest, StoredFormatAndSizeFollowTheImage) {
    auto translucent = test::gradient(300, 100, 4);
    // The alpha byte of column 150 in row 50: (50 * 300 + 150) * 4 + 3 = 60603. This single value
    // below 255 has to be enough to keep the image a PNG.
    translucent[(50 * 300 + 150) * 4 + 3] = 128;
    struct Case {
        const char* name;
        Bytes image;
        const char* kept;
        const char* removed;
        std::int64_t width, height;
    };
    // All three images already fit 640x180, so their sizes must come back unchanged; a small logo
    // is not enlarged.
    const Case cases[] = {
        {"one translucent pixel", test::png_file(300, 100, 4, translucent), "sidebar-logo.png", "sidebar-logo.jpg", 300,
         100},
        {"small opaque jpeg", test::jpeg_file(100, 50, 3, test::gradient(100, 50, 3)), "sidebar-logo.jpg",
         "sidebar-logo.png", 100, 50},
        {"opaque webp", test::webp_file(64, 32, 3, test::gradient(64, 32, 3), true), "sidebar-logo.jpg",
         "sidebar-logo.png", 64, 32},
    };
    int peer = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Plants the format the upload should not keep, so its absence afterwards proves it was
        // deleted and not merely never written.
        put(c.removed, "other format");
        const auto reply = upload("198.51.100." + std::to_string(peer++), as_text(c.image));
        ASSERT_EQ(reply.status(), 200) << text_of(reply);
        const auto body = json_of(reply);
        EXPECT_EQ(body.at("width").as_int64(), c.width);
        EXPECT_EQ(body.at("height").as_int64(), c.height);
        // The flag means the stored file is smaller than the upload. Re-encoding a tiny image can
        // make it larger, so the expected value is computed from the sizes.
        EXPECT_EQ(body.at("compressed").as_bool(),
                  body.at("bytes").as_int64() < static_cast<std::int64_t>(c.image.size()));
        EXPECT_TRUE(std::filesystem::exists(logo_file(c.kept)));
        EXPECT_FALSE(std::filesystem::exists(logo_file(c.removed)));
    }
}

TEST_F(BrandingTest, HardToCompressImageTakesASmallerBox) {
    // Raw, this is 640 * 180 * 4 = 460800 bytes, and noise hardly compresses, so the first
    // encoding stays over the target.
    const auto reply = upload("198.51.100.20", as_text(test::png_file(640, 180, 4, test::noise(640, 180, 4))));
    ASSERT_EQ(reply.status(), 200) << text_of(reply);
    const auto body = json_of(reply);
    // The target is 192 * 1024 bytes. Each box listed below is about 0.72 of the one before: 640 *
    // 0.72 = 460.8, rounded to 461.
    EXPECT_LE(body.at("bytes").as_int64(), 196608);
    // 461 × 130, 332 × 94 or 239 × 68: the first box gave a file over the target.
    EXPECT_LE(body.at("width").as_int64(), 461);
    EXPECT_LE(body.at("height").as_int64(), 130);
    // The JSON number is held as signed; to_number converts it with a range check, so the
    // comparison does not mix signs.
    EXPECT_EQ(std::filesystem::file_size(logo_file("sidebar-logo.png")), body.at("bytes").to_number<std::uintmax_t>());
}

TEST_F(BrandingTest, RefusedUploadsNameTheProblemAndKeepThePreviousLogo) {
    ASSERT_EQ(upload("198.51.100.30", as_text(test::jpeg_file(40, 20, 3, test::gradient(40, 20, 3)))).status(), 200);
    // The whole record is kept, including the logo address and update time, so a refused upload
    // that touched either would show.
    const auto before = app_.get("/api/branding").body;
    struct Case {
        std::string body;
        std::string error;  // a trailing ": " means the decoder's reason follows
    };
    // The three header-only images reach different checks. 9000x10 is only 90000 pixels but too
    // long on one side, 5000x4000 passes the side check but has 20 million pixels, and 20x20
    // passes both and then fails in the decoder for want of pixel data.
    const Case cases[] = {
        {"", "logo upload body is empty"},
        {"just some text, not an image", "logo image format could not be detected"},
        {"GIF89a\x01\x00\x01\x00", "logo must be PNG, JPEG, or WebP"},
        {"BM\x00\x00", "logo must be PNG, JPEG, or WebP"},
        {as_text(test::png_header_only(9000, 10, 8, 2)), "logo image dimensions are invalid or too large: "},
        {as_text(test::png_header_only(5000, 4000, 8, 2)), "logo image is too large in pixels"},
        {as_text(test::png_header_only(20, 20, 8, 6)), "logo image could not be decoded: "},
    };
    // Each case needs its own address: refused uploads count too, so the seventh case from a
    // single address would get 429 instead of 400.
    int peer = 31;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto reply = upload("198.51.100." + std::to_string(peer++), c.body);
        EXPECT_EQ(reply.status(), 400);
        const auto error = std::string(json_of(reply).at("error").as_string());
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    EXPECT_EQ(app_.get("/api/branding").body, before);
    // The one entry belongs to the accepted upload at the start; refusals leave no line.
    EXPECT_EQ(branding_log().size(), 1u);
}

TEST_F(BrandingTest, OnlyAdministratorsChangeTheLogoAndOthersAreNotCounted) {
    // Seven rounds are one more than the limit, so any counting of these calls would show below.
    // The empty body gets 403 and not 400, so the role is checked before the body.
    for (int attempt = 0; attempt < 7; ++attempt) {
        const auto refused = upload("198.51.100.50", "", "readonly");
        EXPECT_EQ(refused.status(), 403);
        EXPECT_EQ(text_of(refused), R"({"error":"Admin access required"})");
        EXPECT_EQ(reset("198.51.100.50", "viewer").status(), 403);
    }
    auto anonymous = change("DELETE", "198.51.100.50");
    anonymous.claims.reset();
    EXPECT_EQ(run(api::reset_logo, anonymous, app_.services()).status(), 401);
    // Getting 400 here and 200 below, instead of 429, shows that the refused callers used up
    // nothing for this address.
    EXPECT_EQ(upload("198.51.100.50", "text").status(), 400);
    EXPECT_EQ(reset("198.51.100.50").status(), 200);
}

TEST_F(BrandingTest, BodyPastTheRouteLimitIsRefusedBeforeAnythingElse) {
    EXPECT_EQ(build_app(app_.services())->body_limit("POST", "/api/branding/logo"), http::kLogoBodyLimit);
    // The request is wrong in two ways, no identity and an oversized body. The 413 shows that the
    // body status is looked at before the missing claims, which would give 401.
    auto request = change("POST", "198.51.100.60", "partial");
    request.claims.reset();
    request.body_status = http::BodyStatus::kExceeded;
    const auto reply = run(api::upload_logo, request, app_.services());
    EXPECT_EQ(reply.status(), 413);
    EXPECT_EQ(test::error_of(reply), "payload reached size limit");
}

// A missing Retry-After becomes 0 and fails the lower bound instead of throwing. The header and
// both places in the body must carry the same number of seconds.
void expect_rate_limited(const http::Response& reply) {
    EXPECT_EQ(reply.status(), 429);
    EXPECT_EQ(reply.headers().get("Cache-Control"), "no-store");
    const auto wait = std::stoi(std::string(reply.headers().get("Retry-After").value_or("0")));
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 60);
    EXPECT_EQ(text_of(reply),
              fmt::format(R"({{"error":"Branding changes are rate-limited. Try again in {}s.","retry_after":{}}})",
                          wait, wait));
}

TEST_F(BrandingTest, SeventhChangeWithinAMinuteIsRefused) {
    // Undecodable uploads are refused with 400 but still count, so six of them use up the
    // allowance.
    for (int attempt = 0; attempt < 6; ++attempt) {
        EXPECT_EQ(upload("198.51.100.70", "undecodable").status(), 400);
    }
    expect_rate_limited(upload("198.51.100.70", "undecodable"));
    // Counted per address and per action.
    EXPECT_EQ(upload("198.51.100.71", "undecodable").status(), 400);
    // Uploads from this address are already exhausted, yet six resets pass, because the two
    // actions are counted apart.
    for (int attempt = 0; attempt < 6; ++attempt) EXPECT_EQ(reset("198.51.100.70").status(), 200);
    expect_rate_limited(reset("198.51.100.70"));
    // One line for each of the six accepted resets; refused uploads and rate-limited calls add
    // none.
    EXPECT_EQ(branding_log().size(), 6u);
}

// Starts each test with both formats on disk. png_ is initialised during construction, before
// SetUp writes it out.
class LogoFileTest : public BrandingTest {
protected:
    void SetUp() override {
        put("sidebar-logo.png", png_);
        put("sidebar-logo.jpg", "a jpeg that loses to the png");
    }
    const std::string png_ = as_text(test::png_file(8, 4, 4, test::gradient(8, 4, 4)));
};

TEST_F(LogoFileTest, PngWinsAndIsServedAsAStaticFile) {
    const auto record = boost::json::parse(app_.get("/api/branding").body).as_object();
    EXPECT_TRUE(record.at("custom_logo").as_bool());
    const std::string url(record.at("logo_url").as_string());

    // The v value plays no part in choosing the file; any value gives the same bytes as the
    // address in the record.
    const auto reply = app_.get("/api/branding/logo?v=anything");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, png_);
    EXPECT_EQ(reply.header("Content-Type"), "image/png");
    EXPECT_EQ(reply.header("Content-Disposition"), "inline; filename=\"sidebar-logo.png\"");
    // Unlike the record, which is no-store, the file may be kept by a client and revalidated
    // through the ETag and Last-Modified checked below.
    EXPECT_FALSE(reply.header("Cache-Control"));
    EXPECT_EQ(app_.get(url).body, png_);
    const auto etag = reply.header("ETag").value();
    const auto modified = reply.header("Last-Modified").value();

    struct Conditional {
        std::string header, value;
        int status;
    };
    // A match on If-None-Match or an unchanged date answers 304, while a failed If-Match or
    // If-Unmodified-Since answers 412. The file is newer than 1970, so the last case must fail its
    // precondition.
    const Conditional cases[] = {
        {"If-None-Match", etag, 304},
        {"If-Modified-Since", modified, 304},
        {"If-None-Match", "\"something-else\"", 200},
        {"If-Match", "\"something-else\"", 412},
        {"If-Match", etag, 200},
        {"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT", 412},
    };
    for (const auto& c : cases) {
        const auto conditional = app_.call({.target = "/api/branding/logo", .headers = {{c.header, c.value}}});
        EXPECT_EQ(conditional.status, c.status) << c.header << ": " << c.value;
    }

    // Both ends of a byte range are included, so 0-7 is eight bytes.
    const auto part = app_.call({.target = "/api/branding/logo", .headers = {{"Range", "bytes=0-7"}}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, png_.substr(0, 8));
    EXPECT_EQ(part.header("Content-Range"), fmt::format("bytes 0-7/{}", png_.size()));
    EXPECT_EQ(part.header("Content-Disposition"), "inline; filename=\"sidebar-logo.png\"");

    // HEAD is not answered through the GET route; the Allow header lists exactly the methods that
    // are registered.
    const auto head = app_.call({.method = "HEAD", .target = "/api/branding/logo"});
    EXPECT_EQ(head.status, 405);
    EXPECT_EQ(head.header("Allow"), "GET, POST, DELETE");
}

TEST_F(LogoFileTest, JpegAloneIsServedAndResetRemovesBoth) {
    std::filesystem::remove(logo_file("sidebar-logo.png"));
    const auto reply = app_.get("/api/branding/logo");
    EXPECT_EQ(reply.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(reply.header("Content-Disposition"), "inline; filename=\"sidebar-logo.jpg\"");

    // Puts the PNG back so that both formats exist; a reset that removed only one would leave the
    // other to be served.
    put("sidebar-logo.png", png_);
    const auto cleared = reset("198.51.100.80");
    EXPECT_EQ(text_of(cleared), kDefaultRecord);
    EXPECT_FALSE(std::filesystem::exists(logo_file("sidebar-logo.png")));
    EXPECT_FALSE(std::filesystem::exists(logo_file("sidebar-logo.jpg")));
    EXPECT_EQ(app_.get("/api/branding/logo").status, 404);
}

}  // namespace
}  // namespace brix
