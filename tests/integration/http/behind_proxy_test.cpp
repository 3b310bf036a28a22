// The server behind Debian's nginx on the device, configured as docs/device.md shows it: over
// plain HTTP/1.1 and over TLS with HTTP/2 (a self-signed certificate), three browsers' worth of
// requests at once with the cookie a sign-in set are each answered, and the MAVLink socket opens
// with a stream token whatever cookie comes with it. The proxy listens on Unix sockets in the
// test's directory, so no port is chosen by hand.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/run_with_timeout.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

// The nginx block of the device guide, aimed at the test's server and listening on the sockets.
std::string guide_block(std::uint16_t port, const std::filesystem::path& dir) {
    const auto guide = test::read_file(std::filesystem::path(BRIX_SOURCE_DIR) / "docs/device.md");
    const auto start = guide.find("```nginx\n");
    EXPECT_NE(start, std::string::npos);
    // 9 is the length of the opening fence with its line feed; the block runs from there to the
    // next fence.
    const auto body = start + 9;
    auto block = guide.substr(body, guide.find("```", body) - body);
    // Changes the first occurrence only. A text the guide no longer holds fails the test instead
    // of leaving a device path in the configuration. The ASSERT needs a function that returns
    // void, which this lambda is and guide_block is not; it leaves the lambda alone, so the later
    // replacements still run.
    const auto replace = [&](std::string_view from, const std::string& to) {
        const auto at = block.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        block.replace(at, from.size(), to);
    };
    // One listen line becomes two in the same block, so the TLS and the plain socket are served by
    // the same proxy settings from the guide.
    replace("listen 443 ssl http2;", "listen unix:" + (dir / "tls.sock").string() +
                                         " ssl http2;\n    listen unix:" + (dir / "plain.sock").string() + ";");
    replace("server_name drone.local;", "server_name localhost;");
    // nginx loads both files as it starts, so SetUp has to create them under these names before it
    // spawns nginx.
    replace("/etc/ssl/certs/drone.local.pem", (dir / "cert.pem").string());
    replace("/etc/ssl/private/drone.local.key", (dir / "key.pem").string());
    replace("127.0.0.1:8080", "127.0.0.1:" + std::to_string(port));
    return block;
}

// Runs a program to its end, for at most 60 seconds. Failing to get any output fails the test and
// gives an empty ProcessOutput, so callers can go on to their own checks; the program's exit
// status is left for the caller to look at.
services::ProcessOutput run(std::string program, std::vector<std::string> args) {
    auto output = services::run_with_timeout(services::Command{.program = std::move(program),
                                                               .args = std::move(args),
                                                               .env = std::nullopt,
                                                               .stdin_mode = services::Command::Stdin::kNull},
                                             60s);
    EXPECT_TRUE(output);
    return output ? std::move(*output) : services::ProcessOutput{};
}

// Opens the MAVLink socket through the proxy and tells whether the server took the upgrade and
// kept the socket open.
constexpr std::string_view kWebSocketClient = R"(
import socket, ssl, sys
path, tls, target, cookie, origin = sys.argv[1:6]
s = socket.socket(socket.AF_UNIX)
s.connect(path)
if tls == "1":
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    s = context.wrap_socket(s, server_hostname="localhost")
s.sendall(("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Cookie: " + cookie + "\r\nOrigin: " + origin + "\r\n\r\n").encode())
head = b""
while b"\r\n\r\n" not in head:
    piece = s.recv(4096)
    if not piece:
        break
    head += piece
print(head.split(b"\r\n")[0].decode())
s.settimeout(1.5)
try:
    print("open" if s.recv(4096) else "closed")
except socket.timeout:
    print("open")
)";

// SetUp builds the chain from the back: database, server, certificate, then nginx, which needs the
// server's port and the certificate. Each test then takes one Front through
// signs_in_and_loads_the_dashboard. An ASSERT that fails in SetUp keeps the test body from
// running.
class BehindProxy : public testing::Test {
protected:
    void SetUp() override {
        {
            // The inner block lets go of the database before the server process opens the same
            // file.
            auto database = test::open_migrated_database(data_ / "zub.db");
            database->lock()->exec("UPDATE users SET password_changed = 1");
            // The MAVLink socket is opened later in the test, so telemetry is switched on here,
            // before the server reads its configuration. The free UDP port keeps it clear of
            // whatever else runs on the machine.
            database->lock()->exec(
                "UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', "
                "udp_bind_port = " +
                std::to_string(test::free_udp_port()) + " WHERE id = 1");
        }
        server_.emplace(
            std::vector<std::string>{
                "ZUB_DATA_DIR=" + data_.path().string(), "ZUB_SYSROOT=" + (data_ / "root").string(),
                "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret), "ZUB_OTA_ENABLED=0", "ZUB_BACKUP_AUTO_ENABLED=0",
                "ZUB_TRUSTED_PROXIES=127.0.0.1", "ZUB_DEVICE_ORIGINS=https://localhost"},
            data_ / "stderr.log");
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();

        const auto dir = proxy_.path();
        // With -nodes the key is stored without a passphrase, which nginx would otherwise have to
        // ask for at its start.
        ASSERT_TRUE(
            run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                            "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()})
                .status.success());
        // The log, the pid file and the two temporary paths point into the test's directory, so
        // nginx does not use its built-in places for them. The guide's block goes inside http,
        // where nginx allows a server.
        proxy_.write("nginx.conf", "error_log " + (dir / "error.log").string() + ";\npid " +
                                       (dir / "nginx.pid").string() +
                                       ";\nevents {}\nhttp {\n    access_log off;\n    client_body_temp_path " +
                                       (dir / "body").string() + ";\n    proxy_temp_path " + (dir / "proxy").string() +
                                       ";\n" + guide_block(server_->port(), dir) + "}\n");
        // "daemon off; master_process off;" keeps nginx one process in the foreground, so the
        // child held in nginx_ is the one that serves; a daemon would fork and let the spawned
        // process end. The -e option covers messages from before the configuration is read.
        auto nginx = services::spawn(
            services::Command{.program = "/usr/sbin/nginx",
                              .args = {"-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
                                       (dir / "error.log").string(), "-g", "daemon off; master_process off;"},
                              .env = std::nullopt,
                              .stdin_mode = services::Command::Stdin::kNull,
                              .stdout_mode = services::Command::Stdout::kNull});
        ASSERT_TRUE(nginx) << nginx.error().message;
        nginx_ = std::move(*nginx);
        // spawn returns before nginx has read its configuration, so the sockets' files are waited
        // for; if they do not appear, nginx's error log says why.
        ASSERT_TRUE(test::eventually([&] {
            return std::filesystem::exists(dir / "tls.sock") && std::filesystem::exists(dir / "plain.sock");
        })) << test::read_file(dir / "error.log");
    }

    // One way into the proxy. The socket decides where a client connects; base only gives curl the
    // scheme and the Host header, since --unix-socket replaces the address lookup.
    struct Front {
        std::string socket;
        std::vector<std::string> curl_options;
        std::string base;
        std::string origin;
        bool tls;
    };
    Front plain() const {
        return {(proxy_.path() / "plain.sock").string(), {"--http1.1"}, "http://localhost", "http://localhost", false};
    }
    // -k is needed because the certificate is self-signed; HTTP/2 is agreed on during the TLS
    // handshake.
    Front tls() const {
        return {
            (proxy_.path() / "tls.sock").string(), {"--http2", "-k"}, "https://localhost", "https://localhost", true};
    }

    // -sS hides the progress meter but keeps error messages, which the checks print from
    // stderr_bytes. The caller's options and URLs come last.
    std::vector<std::string> curl_args(const Front& front, std::vector<std::string> more) const {
        std::vector<std::string> args{"-sS", "--unix-socket", front.socket, "-H", "Origin: " + front.origin};
        args.insert(args.end(), front.curl_options.begin(), front.curl_options.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    void signs_in_and_loads_the_dashboard(const Front& front) {
        // The jar carries the session from step to step: the sign-in writes it with -c, the later
        // curl calls send it with -b, and the socket step reads the cookie out of the file.
        const auto jar = (proxy_.path() / "cookies").string();
        const auto signed_in = run(
            "curl", curl_args(front, {"-c", jar, "-H", "Content-Type: application/json", "--data",
                                      R"({"username":"admin","password":")" + std::string(test::kAdminPassword) + "\"}",
                                      front.base + "/api/auth/login"}));
        ASSERT_NE(signed_in.stdout_bytes.find(R"("status":"ok")"), std::string::npos) << signed_in.stdout_bytes;

        // Three browsers, each loading the panels' two dozen routes at once.
        const std::vector<std::string> routes{"/api/health",           "/api/version",          "/api/auth/users",
                                              "/api/telemetry/status", "/api/auth/totp/status", "/api/branding"};
        // The limit of 100 is above the 78 transfers, so curl need not hold any back for it. The
        // doubled backslash leaves "\n" for curl to expand, which gives one status code per line.
        std::vector<std::string> args{"--parallel", "--parallel-max", "100", "-b", jar, "-w", "%{http_code}\\n"};
        for (int browser = 0; browser < 3; ++browser) {
            for (int i = 0; i < 26; ++i) {
                // 26 requests go round the six routes: i = 6 is "/api/health" again, and i = 25
                // ends on routes[1], "/api/version".
                args.push_back(front.base + routes[static_cast<std::size_t>(i) % routes.size()]);
                // curl pairs each -o with one URL, so each needs its own; a body without one would
                // land in standard output among the status codes.
                args.emplace_back("-o");
                args.emplace_back("/dev/null");
            }
        }
        const auto loaded = run("curl", curl_args(front, std::move(args)));
        // 3 browsers times 26 requests are 78 lines. The transfers may finish in any order, which
        // does not matter to the comparison below, as all its lines are the same.
        EXPECT_EQ(std::ranges::count(loaded.stdout_bytes, '\n'), 78) << loaded.stderr_bytes;
        std::string all_ok;
        for (int i = 0; i < 78; ++i) all_ok += "200\n";
        EXPECT_EQ(loaded.stdout_bytes, all_ok);

        // The MAVLink socket: a stream token minted with the cookie, the upgrade sent with both.
        const auto minted =
            run("curl", curl_args(front, {"-b", jar, "-X", "POST", front.base + "/api/telemetry/ws-token"}));
        // A reply without the field makes at() throw, which ends the test as a failure.
        const auto token = boost::json::parse(minted.stdout_bytes).at("stream_token").as_string();
        const auto cookie = test::read_file(jar);
        const auto value_at = cookie.find("zub_session\t");
        ASSERT_NE(value_at, std::string::npos);
        // The jar is a tab-separated text file with the cookie's value last on its line. The name
        // and its tab are 12 characters, so the value starts at value_at + 12 and runs to the line
        // feed.
        const auto session = cookie.substr(value_at + 12, cookie.find('\n', value_at) - value_at - 12);
        // The order must match the script's argv[1:6]: socket path, TLS flag, target, cookie,
        // origin.
        const auto opened = run("python3", {"-c", std::string(kWebSocketClient), front.socket, front.tls ? "1" : "0",
                                            "/api/telemetry/mavlink.ws?stream_token=" + std::string(token),
                                            "zub_session=" + session, front.origin});
        // The script prints the status line, then "open" if data comes or 1.5 seconds pass in
        // silence; "closed" means that the other side ended the connection.
        EXPECT_EQ(opened.stdout_bytes, "HTTP/1.1 101 Switching Protocols\nopen\n") << opened.stderr_bytes;
    }

    // Destroyed in reverse order: nginx_ first, then server_, and the directories both work in
    // last.
    test::TempDir data_;
    test::TempDir proxy_;
    std::optional<test::ServerProcess> server_;
    services::Child nginx_;
};

TEST_F(BehindProxy, OverPlainHttpEveryRequestIsAnsweredAndTheMavlinkSocketOpens) {
    signs_in_and_loads_the_dashboard(plain());
}

TEST_F(BehindProxy, OverTlsWithHttp2EveryRequestIsAnsweredAndTheMavlinkSocketOpens) {
    signs_in_and_loads_the_dashboard(tls());
}

}  // namespace
}  // namespace brix
