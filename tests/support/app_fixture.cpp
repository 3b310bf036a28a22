/*
 * Assembles the whole application in the test process over a temporary directory and serves it
 * through a TestServer. The services are built first, then the environment defaults and files are
 * put in place, then the app gets its test routes, and last the server takes the app over. The
 * test routes exercise body reading, error answers, streaming and WebSockets. Requests made with
 * call_as carry a token signed with the same secret that the configuration holds.
 */
#include "support/app_fixture.hpp"

#include <cstdlib>

#include "app_log/app_logger.hpp"
#include "support/test_database.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/serialize.hpp>

#include "auth/session_token.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"

namespace brix::test {

namespace {

struct Probe {
    std::string host;
    std::uint16_t port = 0;
};
// Lists the members that Boost.Describe exposes to generic code such as the record reader; a field
// added to Probe has to be added here too.
BOOST_DESCRIBE_STRUCT(Probe, (), (host, port))

// Greets the peer, answers each message with its length, and closes on "bye".
class CountingHandler : public http::WebSocketHandler {
public:
    void on_open(std::shared_ptr<http::WebSocketChannel> channel) override {
        // Kept because on_message is not handed the channel; on_close drops it so that the handler
        // does not keep a closed channel alive.
        channel_ = std::move(channel);
        channel_->send_text("ready");
    }
    void on_message(std::string message, http::MessageKind) override {
        // Returns before the length is sent, so "bye" gets no "3" in reply.
        if (message == "bye") return channel_->close();
        channel_->send_text(std::to_string(message.size()));
    }
    void on_close() override { channel_.reset(); }

private:
    std::shared_ptr<http::WebSocketChannel> channel_;
};

// Greets the peer and pings it every 100 ms; a ping left unanswered for a second closes it.
class PingingHandler : public http::WebSocketHandler {
public:
    std::optional<http::Keepalive> keepalive() const override {
        return http::Keepalive{
            .interval = std::chrono::milliseconds(100), .payload = "t", .answer_within = std::chrono::seconds(1)};
    }
    // The channel is not stored, since nothing after the greeting is sent from this class.
    void on_open(std::shared_ptr<http::WebSocketChannel> channel) override { channel->send_text("ready"); }
    void on_message(std::string, http::MessageKind) override {}
    void on_close() override {}
};

// Pushes a burst of one shared buffer, far more than the socket holds, then "end"; answers
// "drops" with the channel's drop count.
class BurstHandler : public http::WebSocketHandler {
public:
    explicit BurstHandler(stream::Overflow overflow) : overflow_(overflow) {}
    // Both overflow policies get the same capacity, so two bursts differ only in what happens once
    // the outbox is full.
    stream::QueueLimits outbox_limits() const override { return {.capacity = 64, .overflow = overflow_}; }
    void on_open(std::shared_ptr<http::WebSocketChannel> channel) override {
        channel_ = std::move(channel);
        // One immutable buffer is queued again and again by pointer, so the burst allocates its
        // payload once here, however many frames it has.
        const auto frame = std::make_shared<const stream::Bytes>(kBurstFrameBytes, std::uint8_t{0xfd});
        for (std::size_t i = 0; i < kBurstFrames; ++i) channel_->send_binary(frame);
        // Queued last, so under kDropOldest the burst frames are older and go first; a client that
        // reads this has reached the end of the burst.
        channel_->send_text("end");
    }
    void on_message(std::string message, http::MessageKind) override {
        if (message == "drops") channel_->send_text(std::to_string(channel_->dropped()));
    }
    void on_close() override { channel_.reset(); }

private:
    stream::Overflow overflow_;
    std::shared_ptr<http::WebSocketChannel> channel_;
};

// The test's own enumerator is not owned here: an empty owner aliasing it.
std::shared_ptr<const telemetry::SerialPortEnumerator> serial_ports(const telemetry::SerialPortEnumerator* handed_in) {
    if (!handed_in) return nullptr;
    // The pointer has a use count of zero and deletes nothing, so the test must keep its
    // enumerator alive as long as the services use it.
    return {std::shared_ptr<void>(), handed_in};
}

// Every service, over a migrated database in the data directory, on the real clock; nothing
// reads the environment's update or backup settings, and the link searches no serial device.
Services services_over(const TempDir& data, AppOptions& options) {
    auto config = std::make_shared<AppConfig>();
    config->data_dir = data.path();
    config->hls_dir = data / "hls";
    config->db_path = data / "zub.db";
    config->host = "127.0.0.1";
    config->jwt_secret = kTestJwtSecret;
    const auto database = open_migrated_database(config->db_path);
    // Done before build_services, so the services start with the flag already in its requested
    // state.
    if (!options.admin_password_changed)
        database->lock()->exec("UPDATE users SET password_changed = 0 WHERE id = 'default-admin'");
    // The probe targets are moved out of options, which is why it arrives by non-const reference;
    // the AppFixture constructor must not read that field afterwards.
    return build_services(system_clock(), Paths(data / "sysroot"), config, database,
                          app_log::AppLogger::start(database).value(),
                          {.ota_settings = ota::OtaSettings{},
                           .backup_settings = backup::BackupSettings{},
                           .serial_ports = serial_ports(options.serial_ports),
                           .serial_search = telemetry::SerialSystem{},
                           .internet_probe_targets = std::move(options.probe_targets)});
}

}  // namespace

void add_test_routes(http::Router& router) {
    router.add("POST", "/api/test/echo", [](http::Request& request) {
        auto body = http::read_json_body(request);
        // The error side is already a complete http::Response, so it is returned as it is; the
        // lambda's deduced return type needs both branches to agree.
        if (!body) return std::move(body.error());
        return http::Response::json(200, *body);
    });
    router.add("POST", "/api/test/record", [](http::Request& request) {
        auto probe = http::read_json_record<Probe>(request);
        if (!probe) return std::move(probe.error());
        // A body of {"host":"cam","port":554} is answered with "cam:554".
        return http::Response::text(200, probe->host + ":" + std::to_string(probe->port));
    });
    // The return type is spelled out because every path throws and it would otherwise be deduced
    // as void. The quotes in the "internal" message need escaping in JSON, "other" throws
    // something that is not an AppError, and any other kind is forbidden.
    router.add("GET", "/api/test/fail/{kind}", [](http::Request& request) -> http::Response {
        if (request.path_param("kind") == "internal") throw AppError::internal("disk \"on fire\"");
        if (request.path_param("kind") == "other") throw std::runtime_error("plain failure");
        throw AppError::forbidden("Admin access required");
    });
    router.add("GET", "/api/test/framed", [](http::Request&) {
        auto response = http::Response::text(200, "framed");
        response.headers().set("X-Frame-Options", "SAMEORIGIN");
        return response;
    });
    router.add(
        "POST", "/api/test/raw",
        [](http::Request& request) {
            // The limit is given both to the reader here and to the route registration below;
            // change the two together.
            auto body = http::read_raw_body(request, http::kLogoBodyLimit);
            if (!body) return std::move(body.error());
            return http::Response::text(200, std::to_string(body->size()));
        },
        http::kLogoBodyLimit);
    router.add("GET", "/api/test/stream", [](http::Request&) {
        // Each request gets its own counter, shared by any copies of the generator. The
        // post-decrement yields "part3;", "part2;", "part1;", and the empty optional then ends the
        // stream.
        auto left = std::make_shared<int>(3);
        return http::Response::stream(200, {[left]() -> std::optional<std::string> {
                                          if (*left == 0) return std::nullopt;
                                          return "part" + std::to_string((*left)--) + ";";
                                      }});
    });
    // A new handler is made for each request because it holds the channel of a single connection.
    router.add("GET", "/api/test/ws",
               [](http::Request&) { return http::Response::websocket(std::make_shared<CountingHandler>()); });
    router.add("GET", "/api/test/ws-pinging",
               [](http::Request&) { return http::Response::websocket(std::make_shared<PingingHandler>()); });
    router.add("GET", "/api/test/ws-burst/{overflow}", [](http::Request& request) {
        // Any word other than "drop" selects closing on overflow.
        const auto overflow =
            request.path_param("overflow") == "drop" ? stream::Overflow::kDropOldest : stream::Overflow::kClose;
        return http::Response::websocket(std::make_shared<BurstHandler>(overflow));
    });
    router.add("GET", "/api/test/plain", [](http::Request&) { return http::Response::text(200, "handler"); });
    // More than the socket buffers hold, so the answer cannot go out in one write.
    router.add("GET", "/api/test/large", [](http::Request&) { return http::Response::text(200, large_text()); });
    router.add("GET", "/api/test/items/{id}/name", [](http::Request& request) {
        return http::Response::text(200, std::string(*request.path_param("id")));
    });
}

const std::string& large_text() {
    // Letters that depend on their position, so a lost or repeated byte shows.
    static const std::string text = [] {
        std::string t(24u << 20, '\0');
        // Each run of 26 letters starts one letter later than the last: index 0 gives 'a', index
        // 25 'z', and index 26 'b', since (26 + 1) % 26 is 1. The pattern repeats only after 676
        // bytes, so a shift by one alphabet length shows too.
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + (i + i / 26) % 26);
        return t;
    }();
    // Built once, on first use, and returned by reference, so later callers do not pay for the
    // 25,165,824 bytes again.
    return text;
}

// The sub is the id of the account row that services_over updates, and the expiry is counted from
// the real clock at each call.
auth::Claims admin_claims() {
    return {
        .sub = "default-admin",
        .username = "admin",
        .role = "admin",
        .exp = unix_seconds(system_clock().system_now()) + auth::kSessionLifetimeSecs,
    };
}

auth::Claims readonly_claims() {
    auto claims = admin_claims();
    claims.sub = "user-ro";
    claims.username = "ro";
    claims.role = "readonly";
    return claims;
}

auth::Claims readonly_claims(const AppFixture& app) {
    // The row carries the same id, name and role as the claims returned below. OR IGNORE lets a
    // test call this repeatedly on one fixture.
    app.services().database->lock()->exec(
        "INSERT OR IGNORE INTO users (id, username, password_hash, role, password_changed) "
        "VALUES ('user-ro', 'ro', 'x', 'readonly', 1)");
    return readonly_claims();
}

std::string session_token(const auth::Claims& claims) {
    // The secret must equal the jwt_secret set in services_over, or the server could not verify
    // the token.
    return auth::encode_claims(claims, JwtSecret(std::string(kTestJwtSecret))).value();
}

HttpReply call_as(std::uint16_t port, const auth::Claims& claims, HttpCall call, std::string_view host) {
    // The call is taken by value, so the caller's copy stays unchanged. The header is appended: an
    // Authorization header already in the call is kept beside it, not replaced.
    call.headers.emplace_back("Authorization", "Bearer " + session_token(claims));
    return http_call(port, call, host);
}

// Members initialize in declaration order, so data_ has to be declared before services_, which is
// built from it. The environment defaults below are set after that and hold for the whole process,
// outlasting this fixture; a value already set wins.
AppFixture::AppFixture(AppOptions options) : host_(options.host), services_(services_over(data_, options)) {
    // The dish status route never reaches out of loopback: a test that wants a dish sets its own
    // endpoint; otherwise the route meets a closed loopback port.
    ::setenv("ZUB_STARLINK_ENDPOINT", kClosedDishEndpoint, /*overwrite=*/0);
    // Likewise the speed test: a test that measures sets its own stand-in service.
    ::setenv("ZUB_SPEEDTEST_BASE_URL", kClosedSpeedTestUrl, /*overwrite=*/0);
    ::setenv("ZUB_SPEEDTEST_DNS_HOST", "localhost", /*overwrite=*/0);
    if (options.with_web) data_.write("web/index.html", kIndexHtml);
    std::filesystem::create_directories(data_ / "hls");
    auto app = build_app(services_, middleware::TrustedNetworks::parse(options.trusted_networks));
    add_test_routes(app->router());
    if (options.report_identity) {
        // This middleware never calls the handler it is given, so a request that reaches it is
        // answered with its identity and goes no further: "default-admin|admin|admin" for
        // admin_claims, "none" without claims.
        app->use([](http::Request& request, const http::Handler&) {
            if (!request.claims) return http::Response::text(200, "none");
            const auto& c = *request.claims;
            return http::Response::text(200, c.sub + "|" + c.username + "|" + c.role);
        });
    }
    // The app is moved into the server, so routes and middleware have to be added above this line.
    server_ = std::make_unique<TestServer>(std::move(app), host_, options.connection_caps, options.trusted_proxies);
}

}  // namespace brix::test
