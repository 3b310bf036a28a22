// The link configuration, the start and stop routes and the home marker through the real
// server; links run on loopback UDP against a simulated flight controller.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include <thread>

#include "db/database.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fc_frames.hpp"
#include "support/server_process.hpp"
#include "support/udp_peer.hpp"

namespace brix {
namespace {

using std::chrono::milliseconds;

// A configuration body with the usual link fields; `tail` adds members.
std::string config_body(std::string_view type, std::string_view serial_port, std::string_view tail = "",
                        bool enabled = false, int baud = 57600, std::string_view protocol = "mavlink2") {
    // Doubled braces print as single ones. The tail goes directly after the protocol, so it must
    // begin with a comma or be empty. Texts are inserted unescaped, so callers write JSON escapes
    // themselves; fmt prints a bool as true or false, which JSON accepts.
    return fmt::format(R"({{"enabled":{},"connection_type":"{}","serial_port":"{}","baud_rate":{},"protocol":"{}"{}}})",
                       enabled, type, serial_port, baud, protocol, tail);
}

// The serial port is filled in although a UDP link does not use it.
std::string udp_body(std::uint16_t port, bool enabled) {
    return config_body("udp", "/dev/ttyACM0", fmt::format(R"(,"udp_bind_port":{})", port), enabled);
}

// Whether some socket holds the UDP port on every address.
bool udp_port_taken(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    // The address stays zero from the initialization, which means every local address.
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Tries to bind the port itself: any failure counts as taken. Closing the socket afterwards
    // frees the port again, so the probe does not disturb a link that starts later.
    const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return taken;
}

// Most tests change the link over HTTP and then look at three places: the service in this process,
// the UDP port, and the lines in system_logs. Some write telemetry_config directly with exec to
// reach states the route would refuse.
class TelemetryControlRoutes : public testing::Test {
protected:
    // Assigned in the body because readonly_ is declared before app_ while making the claims needs
    // the finished application.
    TelemetryControlRoutes() { readonly_ = test::readonly_claims(app_); }
    // Runs before the members are destroyed, so the link is stopped while the application still
    // exists. Tests that never started one pass through here too, and the result does not matter.
    ~TelemetryControlRoutes() override { (void)telemetry().stop(); }

    // The content type is sent only along with a body, but an empty string counts as one: that is
    // how start and stop are called. With nullopt the header is left out.
    test::HttpReply call(std::string method, std::string target, std::optional<std::string> body = std::nullopt,
                         const auth::Claims& claims = test::admin_claims()) const {
        std::vector<std::pair<std::string, std::string>> headers;
        if (body) headers.emplace_back("Content-Type", "application/json");
        return app_.call_as(claims, {.method = std::move(method),
                                     .target = std::move(target),
                                     .headers = std::move(headers),
                                     .body = body.value_or("")});
    }
    // The body goes out exactly as given, so unreadable JSON can be sent as well.
    test::HttpReply put_config(const std::string& body, const auth::Claims& claims = test::admin_claims()) const {
        return call("PUT", "/api/telemetry/config", body, claims);
    }
    test::HttpReply set_home(const std::string& body, const auth::Claims& claims = test::admin_claims()) const {
        return call("POST", "/api/telemetry/home", body, claims);
    }
    // Goes past the route's rules straight to the table, with the lock held only for this
    // statement.
    void exec(const std::string& sql) const { app_.services().database->lock()->exec(sql); }
    telemetry::TelemetryService& telemetry() const { return *app_.services().telemetry; }

    // "level message" of the telemetry lines in system_logs, oldest first, once `count` are there.
    std::vector<std::string> app_log(std::size_t count) const {
        std::vector<std::string> lines;
        // The result is ignored on purpose: after a timeout the caller's comparison fails and
        // shows the lines that were there.
        test::eventually([&] {
            // The block may run several times, so each attempt starts from an empty list;
            // otherwise lines would be collected twice.
            lines.clear();
            SQLite::Statement rows(*app_.services().database->lock(),
                                   "SELECT level, message FROM system_logs WHERE source = 'telemetry' ORDER BY id");
            while (rows.executeStep())
                lines.push_back(rows.getColumn(0).getString() + " " + rows.getColumn(1).getString());
            // With a count of 0 the first read is enough. More lines than asked for are returned
            // too, so an exact comparison catches extra ones.
            return lines.size() >= count;
        });
        return lines;
    }
    // Heartbeats to the link's port until the link asks the flight controller for its version.
    static bool link_answers(test::UdpPeer& fc, std::uint16_t port) {
        // A datagram may be sent before the link listens and is then lost, so the heartbeat is
        // repeated, with up to a second of waiting after each. The version request proves traffic
        // in both directions.
        for (int beat = 0; beat < 10; ++beat) {
            fc.send_to(port, test::heartbeat(2, 3, 0, 5, {.sys = 7, .comp = 1}));
            if (fc.wait_frame(test::is_version_request, milliseconds(1000))) return true;
        }
        return false;
    }

    auth::Claims readonly_;
    // Declared last, so it is the first member to be destroyed, after the destructor body has
    // stopped the link.
    test::AppFixture app_;
};

TEST_F(TelemetryControlRoutes, EveryRuleRefusesWithItsMessageInOrder) {
    const std::string serial_message =
        "serial_port must be a /dev/tty*, /dev/serialN, /dev/serial/by-id/*, or /dev/serial/by-path/* device path";
    // The rows also fix the order of the rules. An empty port is reported before an unknown type
    // ("can"), and a bad baud rate before an unknown type ("UDP" with 0). A peer port out of range
    // is reported before the missing host: 70000 alone gives the range message, 14550 alone the
    // pair message. For TCP the underscore and the brackets are invalid in a host, and " 80" is
    // not a port.
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {config_body("serial", ""), "serial_port is required"},
        {config_body("can", ""), "serial_port is required"},
        {config_body("tcp", "192.168.1.10"), "For TCP, serial_port must be in host:port format"},
        {config_body("tcp", ":5760"), "For TCP, host cannot be empty"},
        {config_body("tcp", "my_host:5760"), "For TCP, host contains invalid characters"},
        {config_body("tcp", "[fe80::1]:5760"), "For TCP, host contains invalid characters"},
        {config_body("tcp", "host:"), "For TCP, port must be between 1 and 65535"},
        {config_body("tcp", "host:0"), "For TCP, port must be between 1 and 65535"},
        {config_body("tcp", "host:65536"), "For TCP, port must be between 1 and 65535"},
        {config_body("tcp", "host: 80"), "For TCP, port must be between 1 and 65535"},
        {config_body("serial", "/dev/tty"), serial_message},
        {config_body("serial", "/dev/ttyS0/x"), serial_message},
        {config_body("serial", "/dev/serial"), serial_message},
        {config_body("serial", "/dev/serial0a"), serial_message},
        {config_body("serial", "/dev/serial/by-id/"), serial_message},
        {config_body("serial", "/dev/serial/by-id/a/b"), serial_message},
        {config_body("serial", "/dev/ttyUSB0 "), serial_message},
        {config_body("serial", "/dev/tty..0"), serial_message},
        {config_body("serial", "/dev/tty\\\\0"), serial_message},
        {config_body("serial", "/dev/tty\u0085x"), serial_message},
        {config_body("serial", "/dev/tty\u00a0x"), serial_message},
        {config_body("serial", "/dev/tty\\u007fx"), serial_message},
        {config_body("serial", "/dev/serial/by-path/" + std::string(240, 'p')), serial_message},
        {config_body("udp", "", R"(,"udp_bind_port":0)"), "udp_bind_port must be between 1 and 65535"},
        {config_body("udp", "", R"(,"udp_peer_port":14550)"), "udp_peer_host and udp_peer_port must be set together"},
        {config_body("udp", "", R"(,"udp_peer_port":70000)"), "udp_peer_port must be between 1 and 65535"},
        {config_body("udp", "", R"(,"udp_peer_host":"gcs.local")"),
         "udp_peer_host and udp_peer_port must be set together"},
        {config_body("udp", "", R"(,"udp_peer_host":"","udp_peer_port":14550)"),
         "udp_peer_host must be 1-255 characters"},
        {config_body("udp", "", R"(,"udp_peer_host":")" + std::string(256, 'h') + R"(","udp_peer_port":1)"),
         "udp_peer_host must be 1-255 characters"},
        {config_body("udp", "", R"(,"udp_peer_host":"g_cs","udp_peer_port":14550)"),
         "udp_peer_host contains invalid characters"},
        {config_body("udp", "", R"(,"udp_peer_host":"gcs","udp_peer_port":0)"),
         "udp_peer_port must be between 1 and 65535"},
        {config_body("udp", "", "", false, 0), "baud_rate must be a positive value"},
        {config_body("serial", "/dev/ttyS0", "", false, -9600), "baud_rate must be a positive value"},
        {config_body("tcp", "host:5760", "", false, 1200), "baud_rate must be a standard rate (4800-921600)"},
        {config_body("serial", "/dev/ttyS0", "", false, 250000), "baud_rate must be a standard rate (4800-921600)"},
        {config_body("serial", "/dev/ttyS0", "", false, 57600, "MAVLINK2"), "protocol must be 'mavlink2'"},
        {config_body("serial", "/dev/ttyS0", "", false, 57600, "mavlink1"), "protocol must be 'mavlink2'"},
        {config_body("can", "/dev/ttyS0"), "connection_type must be 'serial', 'tcp', or 'udp'"},
        {config_body("UDP", "x", "", false, 0), "baud_rate must be a positive value"},
    };
    // Taken as text before the loop, so any change to the stored record by a refused body would
    // show below.
    const auto before = call("GET", "/api/telemetry/config").body;
    for (const auto& c : cases) {
        const auto reply = put_config(c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(boost::json::parse(reply.body).at("error").as_string(), c.message) << c.body;
    }
    EXPECT_EQ(call("GET", "/api/telemetry/config").body, before);
    // Refused updates leave no line; a count of 0 means a single read without waiting.
    EXPECT_TRUE(app_log(0).empty());
}

TEST_F(TelemetryControlRoutes, AcceptedFormsAreStoredAsSentAndAnsweredInRecordOrder) {
    // A missing bind port is stored as 14560 and a missing peer as null. The TCP host may contain
    // colons, so "fe80::1:5760" is accepted though its bracketed form is refused, and "+5760"
    // keeps its sign. A serial path may hold a letter such as é, unlike the control and blank
    // characters of the refusal test.
    const struct {
        std::string body;
        std::string stored;
    } cases[] = {
        {config_body("udp", ""),
         R"({"enabled":false,"connection_type":"udp","serial_port":"","baud_rate":57600,"protocol":"mavlink2",)"
         R"("udp_bind_port":14560,"udp_peer_host":null,"udp_peer_port":null})"},
        {config_body("udp", "/dev/ttyS1",
                     R"(,"udp_bind_port":14551,"udp_peer_host":"gcs-1.local","udp_peer_port":14550)"),
         R"({"enabled":false,"connection_type":"udp","serial_port":"/dev/ttyS1","baud_rate":57600,"protocol":"mavlink2",)"
         R"("udp_bind_port":14551,"udp_peer_host":"gcs-1.local","udp_peer_port":14550})"},
        {config_body("tcp", "fe80::1:5760", R"(,"udp_peer_host":null)", false, 921600),
         R"({"enabled":false,"connection_type":"tcp","serial_port":"fe80::1:5760","baud_rate":921600,)"
         R"("protocol":"mavlink2","udp_bind_port":14560,"udp_peer_host":null,"udp_peer_port":null})"},
        {config_body("tcp", "192.168.1.10:+5760"),
         R"({"enabled":false,"connection_type":"tcp","serial_port":"192.168.1.10:+5760","baud_rate":57600,)"
         R"("protocol":"mavlink2","udp_bind_port":14560,"udp_peer_host":null,"udp_peer_port":null})"},
        // Fields the link type does not use are stored unchecked.
        {config_body("serial", "/dev/serial/by-id/usb-Foo-if00", R"(,"udp_bind_port":0,"udp_peer_host":"x_y")"),
         R"({"enabled":false,"connection_type":"serial","serial_port":"/dev/serial/by-id/usb-Foo-if00",)"
         R"("baud_rate":57600,"protocol":"mavlink2","udp_bind_port":0,"udp_peer_host":"x_y","udp_peer_port":null})"},
        {config_body("serial", "/dev/serial0"),
         R"({"enabled":false,"connection_type":"serial","serial_port":"/dev/serial0","baud_rate":57600,)"
         R"("protocol":"mavlink2","udp_bind_port":14560,"udp_peer_host":null,"udp_peer_port":null})"},
        {config_body("serial", "/dev/ttyé"),
         R"({"enabled":false,"connection_type":"serial","serial_port":"/dev/ttyé","baud_rate":57600,)"
         R"("protocol":"mavlink2","udp_bind_port":14560,"udp_peer_host":null,"udp_peer_port":null})"},
    };
    for (const auto& c : cases) {
        const auto reply = put_config(c.body);
        // Stops at the first refusal, since the record read next would still be that of the row
        // before.
        ASSERT_EQ(reply.status, 200) << c.body << reply.body;
        EXPECT_EQ(reply.body, R"({"status":"ok"})");
        // Read with the read-only claims: viewing the configuration needs no administrator, only
        // changing it does.
        const auto stored = call("GET", "/api/telemetry/config", std::nullopt, readonly_);
        EXPECT_EQ(stored.status, 200);
        // Compared as text, which fixes the order of the members and shows that unset ones are
        // written as null rather than left out.
        EXPECT_EQ(stored.body, c.stored);
    }
    // One line per accepted update, even though every one of them leaves the link disabled.
    EXPECT_EQ(app_log(std::size(cases)).size(), std::size(cases));
}

TEST_F(TelemetryControlRoutes, UnreadableBodiesAreRefusedBeforeTheRoleAndReadonlyAfter) {
    // An unknown member, a missing "enabled", a null where a number is needed, 2^32, which does
    // not fit 32 bits, and a number written as text. By contrast 70000 is readable and fails only
    // later, with the port rule's own message.
    const std::string unreadable[] = {
        config_body("udp", "", R"(,"extra":1)"),
        R"({"connection_type":"udp","serial_port":"","baud_rate":57600,"protocol":"mavlink2"})",
        config_body("udp", "", R"(,"udp_bind_port":null)"),
        config_body("udp", "", R"(,"udp_bind_port":4294967296)"),
        config_body("udp", "", R"(,"udp_peer_port":"14550")"),
    };
    for (const auto& body : unreadable) {
        // Read-only claims with an unreadable body give 400, so parsing comes before the role
        // check.
        const auto reply = put_config(body, readonly_);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_TRUE(reply.error().starts_with("Json deserialize error: ")) << reply.body;
    }
    // The same claims with a readable body now meet the role check.
    const auto refused = put_config(config_body("udp", ""), readonly_);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"Admin access required"})");
    EXPECT_EQ(call("POST", "/api/telemetry/start", "", readonly_).status, 403);
    EXPECT_EQ(call("POST", "/api/telemetry/stop", "", readonly_).status, 403);
    // None of the refused calls may have started the link.
    EXPECT_FALSE(telemetry().running());
}

TEST_F(TelemetryControlRoutes, EnabledConfigurationBindsThePortAndDisabledStopsTheLink) {
    // Picked at run time, so the test does not depend on a fixed port being free.
    const auto port = test::free_udp_port();
    ASSERT_EQ(put_config(udp_body(port, true)).status, 200);
    EXPECT_TRUE(telemetry().running());
    test::UdpPeer fc;
    // A running flag alone would not show that the link listens on the configured port; an answer
    // to the heartbeat does.
    EXPECT_TRUE(link_answers(fc, port));

    ASSERT_EQ(put_config(udp_body(port, false)).status, 200);
    EXPECT_FALSE(telemetry().running());
    // Checked at once, without waiting: by the time the reply arrives, the link must already have
    // given up its port.
    EXPECT_FALSE(udp_port_taken(port));
    // Changing the configuration logs only the update; the start and stop it causes add no lines
    // of their own.
    EXPECT_EQ(app_log(2), (std::vector<std::string>{"info Telemetry config updated", "info Telemetry config updated"}));
}

TEST_F(TelemetryControlRoutes, MissingRowIsWrittenByTheNextUpdate) {
    exec("DELETE FROM telemetry_config");
    // With the row gone, reading fails instead of inventing defaults.
    EXPECT_EQ(call("GET", "/api/telemetry/config").status, 500);
    // The update must insert the row here; one that only changed existing rows would answer 200
    // and store nothing.
    ASSERT_EQ(put_config(config_body("serial", "/dev/ttyUSB1")).status, 200);
    const auto stored = call("GET", "/api/telemetry/config");
    ASSERT_EQ(stored.status, 200);
    EXPECT_EQ(boost::json::parse(stored.body).at("serial_port"), "/dev/ttyUSB1");
}

TEST_F(TelemetryControlRoutes, ConcurrentUpdatesLeaveTheStoredAndTheRunningLinkAlike) {
    const std::uint16_t ports[] = {test::free_udp_port(), test::free_udp_port()};
    // With equal ports the checks at the end could not tell the two configurations apart.
    ASSERT_NE(ports[0], ports[1]);
    std::vector<std::jthread> writers;
    for (const auto port : ports) {
        writers.emplace_back([this, port] {
            // Twelve updates in all from two threads, each one moving the link to that thread's
            // port.
            for (int round = 0; round < 6; ++round) EXPECT_EQ(put_config(udp_body(port, true)).status, 200);
        });
    }
    // Destroying a jthread joins it, so all updates are finished before the record is read.
    writers.clear();
    const auto stored = boost::json::parse(call("GET", "/api/telemetry/config").body).at("udp_bind_port").as_int64();
    // Which writer comes last is not fixed, so the expected port is taken from the stored record.
    const auto other = stored == ports[0] ? ports[1] : ports[0];
    EXPECT_TRUE(test::eventually([&] { return udp_port_taken(static_cast<std::uint16_t>(stored)); }));
    // A link still bound to the losing port would mean that storing and starting were interleaved
    // between the two writers.
    EXPECT_FALSE(udp_port_taken(other));
}

TEST_F(TelemetryControlRoutes, StartAndStopRunTheStoredLinkWithoutChangingIt) {
    // Stopping when nothing runs is a success too, and it accounts for the first line of the log
    // checked at the end.
    const auto stopped = call("POST", "/api/telemetry/stop", "");
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.body, R"({"status":"stopped"})");

    const auto port = test::free_udp_port();
    // The flag is 0 on purpose: a start by hand runs the stored link whether or not it is enabled.
    exec("UPDATE telemetry_config SET enabled = 0, connection_type = 'udp', udp_bind_port = " + std::to_string(port));
    // The second start finds a link already running and must answer the same.
    for (int i = 0; i < 2; ++i) {
        const auto started = call("POST", "/api/telemetry/start", "");
        EXPECT_EQ(started.status, 200);
        EXPECT_EQ(started.body, R"({"status":"started"})");
    }
    EXPECT_TRUE(telemetry().running());
    test::UdpPeer fc;
    EXPECT_TRUE(link_answers(fc, port));
    // Starting by hand leaves the flag alone, so it is still false in the stored record.
    EXPECT_EQ(boost::json::parse(call("GET", "/api/telemetry/config").body).at("enabled"), false);

    EXPECT_EQ(call("POST", "/api/telemetry/stop", "").status, 200);
    EXPECT_FALSE(telemetry().running());

    // A stored configuration the link cannot use fails the start and leaves nothing running.
    exec("UPDATE telemetry_config SET udp_bind_port = 70000");
    // 70000 does not fit a 16-bit port. It can only get into the table by SQL, as the route would
    // refuse it.
    const auto failed = call("POST", "/api/telemetry/start", "");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"error":"Internal server error"})");
    EXPECT_FALSE(telemetry().running());
    exec("DELETE FROM telemetry_config");
    // With no row there is nothing to start from, which is a server error and not a start with
    // defaults.
    EXPECT_EQ(call("POST", "/api/telemetry/start", "").status, 500);
    // The two failed starts leave no line: one stop, two starts and one stop are all there is.
    EXPECT_EQ(app_log(4), (std::vector<std::string>{"info Telemetry stopped", "info Telemetry started",
                                                    "info Telemetry started", "info Telemetry stopped"}));
}

TEST_F(TelemetryControlRoutes, HomeIsSetFromEitherFormAndRefusedWithItsMessages) {
    // The limits themselves are valid, 90 and -180 here. Unknown members are ignored, unlike in
    // the link configuration. A text mode decides alone: "Here" is refused for its capital, and
    // "here" with coordinates still asks for a GPS fix. Parse errors point at the end of the body:
    // {"lat":1} has 9 characters, so column 9.
    const struct {
        std::string body;
        int status;
        std::string answer;
    } cases[] = {
        {R"({"lat":90,"lon":-180})", 200, R"({"home_lat":90.0,"home_lon":-180.0,"status":"ok"})"},
        {R"({"lat":47.5,"lon":8.25,"note":1})", 200, R"({"home_lat":47.5,"home_lon":8.25,"status":"ok"})"},
        // A mode that is no text does not fit the first form; the coordinates do.
        {R"({"mode":5,"lat":1.5,"lon":2})", 200, R"({"home_lat":1.5,"home_lon":2.0,"status":"ok"})"},
        {R"({"lat":90.0001,"lon":0})", 400, R"({"error":"lat/lon out of range"})"},
        {R"({"lat":0,"lon":-180.5})", 400, R"({"error":"lat/lon out of range"})"},
        {R"({"mode":"Here"})", 400, R"({"error":"mode must be 'here' or body must be {lat, lon}"})"},
        {R"({"mode":"here","lat":1,"lon":2})", 400, R"({"error":"no current GPS fix to use as home"})"},
        {R"({"lat":1})", 400,
         R"({"error":"Json deserialize error: data did not match any variant of untagged enum SetHomeBody )"
         R"(at line 1 column 9"})"},
        {R"({"lat":1,"lon":"2"})", 400,
         R"({"error":"Json deserialize error: data did not match any variant of untagged enum SetHomeBody )"
         R"(at line 1 column 19"})"},
    };
    for (const auto& c : cases) {
        const auto reply = set_home(c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.answer) << c.body;
    }
    // The third row was the last one accepted; the refusals after it must not have moved the home
    // position.
    const auto stats = telemetry().cells().arm_stats.get();
    EXPECT_EQ(stats.home_lat, 1.5);
    EXPECT_EQ(stats.home_lon, 2.0);

    // As with the configuration, an unreadable body is refused before the role is looked at, and a
    // readable one after.
    EXPECT_EQ(set_home(R"({"lat":1})", readonly_).status, 400);
    EXPECT_EQ(set_home(R"({"lat":1,"lon":1})", readonly_).status, 403);
}

TEST_F(TelemetryControlRoutes, HomeHereTakesTheFreshPositionOfTheFlightController) {
    const auto port = test::free_udp_port();
    ASSERT_EQ(put_config(udp_body(port, true)).status, 200);
    test::UdpPeer fc;
    // Must succeed before any position is sent, so that the link is known to listen and has
    // already heard from system 7, component 1.
    ASSERT_TRUE(link_answers(fc, port));
    // Coordinates travel as integers in units of 1e-7 degrees: 473977420 is 47.397742 and 85455940
    // is 8.545594.
    fc.send_to(port, test::gps_raw_int(473977420, 85455940, 500000, 3, 12, 0, 0, {.sys = 7, .comp = 1}));
    fc.send_to(port, test::global_position_int(473977420, 85455940, 500000, 0, 0, 0, {.sys = 7, .comp = 1}));
    // The frames are handled in the background, so the request has to wait until the position has
    // arrived; asking earlier could get the "no current GPS fix" answer.
    ASSERT_TRUE(test::eventually([&] { return telemetry().position().lat != 0; }));

    // The coordinates 1 and 2 are decoys: with mode "here" the position of the flight controller
    // must win.
    const auto reply = set_home(R"({"mode":"here","lat":1,"lon":2})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto answer = boost::json::parse(reply.body);
    // The tolerance allows for rounding when the integer is scaled to degrees and is far finer
    // than one unit of the message.
    EXPECT_NEAR(answer.at("home_lat").as_double(), 47.397742, 1e-9);
    EXPECT_NEAR(answer.at("home_lon").as_double(), 8.545594, 1e-9);
}

}  // namespace
}  // namespace brix
