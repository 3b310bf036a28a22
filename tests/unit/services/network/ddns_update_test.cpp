#include "services/network/ddns_update.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include "clock/clock.hpp"
#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::ddns {
namespace {

using Args = std::vector<std::string>;

const DdnsSettings kFakeHosts{.dynu_base_url = "https://dynu.example",
                              .noip_base_url = "https://noip.example",
                              .freedns_base_url = "https://freedns.example",
                              .duckdns_base_url = "https://duck.example",
                              .duckdns_suffix = ".duckdns.org"};

class DdnsUpdate : public testing::Test {
protected:
    std::expected<std::string, std::string> run(const UpdateRequest& request,
                                                const DdnsSettings& settings = kFakeHosts) {
        return update(request, settings, times_, clock_);
    }
    std::uint64_t now() const { return unix_seconds(clock_.system_now()); }

    test::ManualClock clock_;
    UpdateTimes times_;
};

class DdnsUpdateWithFakeCurl : public DdnsUpdate {
protected:
    DdnsUpdateWithFakeCurl() { fakes_.record_stdin("curl"); }
    test::FakeHelpers fakes_{"curl"};
};

TEST_F(DdnsUpdateWithFakeCurl, CredentialsTravelOnStandardInputOnly) {
    struct Case {
        UpdateRequest request;
        std::string answer;
        Args argv;
        std::string stdin_bytes;
    };
    const Case cases[] = {
        {{"dynu", "my host.example", "u\"s", "p\\w\nx"},
         "good 1.2.3.4",
         {"-s", "--config", "-", "https://dynu.example/nic/update?hostname=my%20host.example"},
         R"(user = "u\"s:p\\wx")"},
        {{"noip", "a.example", "user", ""},
         "nochg 1.2.3.4",
         {"-s", "--config", "-", "https://noip.example/nic/update?hostname=a.example"},
         R"(user = "user:")"},
        {{"freedns", "b.example~", "user", "pw"},
         "good",
         {"-s", "--config", "-", "https://freedns.example/nic/update?hostname=b.example~"},
         R"(user = "user:pw")"},
        {{"duckdns", "myhost.duckdns.org", "to&ken", "unused"},
         "OK",
         {"-s", "--config", "-"},
         R"(url = "https://duck.example/update?domains=myhost&token=to%26ken&ip=")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.provider);
        fakes_.set_stdout("curl", c.answer);
        EXPECT_TRUE(run(c.request).has_value());
        const auto calls = fakes_.calls("curl");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.argv);
        EXPECT_EQ(fakes_.last_stdin("curl"), c.stdin_bytes);
    }
}

TEST_F(DdnsUpdateWithFakeCurl, SuccessTextsAndTimes) {
    fakes_.set_stdout("curl", "  good 1.2.3.4\n");
    EXPECT_EQ(run({"noip", "a.example", "user", "pw"}), "good 1.2.3.4");
    EXPECT_EQ(times_.last_attempt_unix.load(), now());
    EXPECT_EQ(times_.last_success_unix.load(), now());

    fakes_.set_stdout("curl", "OK\n");
    EXPECT_EQ(run({"duckdns", "myhost", "token", ""}), "good");
}

TEST_F(DdnsUpdateWithFakeCurl, ARefusalIsAFailureAndLeavesTheSuccessTime) {
    times_.last_success_unix = 7;
    const std::pair<UpdateRequest, std::string> cases[] = {
        {{"noip", "a.example", "user", "pw"}, "DDNS update failed: badauth"},
        {{"dynu", "a.example", "user", "pw"}, "DDNS update failed: <html>911</html>"},
        {{"duckdns", "myhost", "token", ""}, "DuckDNS update failed: KO"},
    };
    for (const auto& [request, failure] : cases) {
        fakes_.set_stdout("curl", failure.substr(failure.find(": ") + 2));
        clock_.advance(std::chrono::seconds(5));
        EXPECT_EQ(run(request), std::unexpected(failure));
        EXPECT_EQ(times_.last_attempt_unix.load(), now());
        EXPECT_EQ(times_.last_success_unix.load(), 7u);
    }
}

TEST_F(DdnsUpdateWithFakeCurl, AnEchoedSecretIsRedactedInResultAndLog) {
    test::LogCapture log("brix_server::services::ddns");
    fakes_.set_stdout("curl", "good 1.2.3.4 for user s3cret token=abc");
    EXPECT_EQ(run({"dynu", "a.example", "user", "s3cret"}), "good 1.2.3.4 for *** *** token=***");
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"DDNS update for a.example: good 1.2.3.4 for *** *** token=***"});

    fakes_.set_stdout("curl", "KO tok-123");
    EXPECT_EQ(run({"duckdns", "myhost", "tok-123", ""}), std::unexpected("DuckDNS update failed: KO ***"));
    EXPECT_EQ(log.messages().back(), "DuckDNS update for myhost: KO ***");
}

TEST_F(DdnsUpdateWithFakeCurl, AHostnameNeverStartsALogLine) {
    test::LogCapture log("brix_server::services::ddns");
    fakes_.set_stdout("curl", "good\nforged line");
    EXPECT_TRUE(run({"noip", "a.example\nforged: entry", "user", "pw"}).has_value());
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "DDNS update for a.exampleforged: entry: goodforged line");
}

TEST_F(DdnsUpdateWithFakeCurl, ExitStatusIsReportedInWords) {
    fakes_.set_exit("curl", 6);
    EXPECT_EQ(run({"noip", "a.example", "u", "p"}),
              std::unexpected("DDNS update failed: curl exited with exit status: 6"));
    EXPECT_EQ(run({"duckdns", "myhost", "t", ""}),
              std::unexpected("DuckDNS update failed: curl exited with exit status: 6"));
    EXPECT_EQ(times_.last_success_unix.load(), 0u);
}

TEST_F(DdnsUpdate, ASignalIsReportedByNumberAndName) {
    test::TempDir bin;
    const auto curl = bin.write("curl", "#!/bin/sh\ncat >/dev/null\nkill -KILL $$\n");
    std::filesystem::permissions(curl, std::filesystem::perms::owner_all);
    test::ScopedEnv env;
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(run({"noip", "a.example", "u", "p"}),
              std::unexpected("DDNS update failed: curl exited with signal: 9 (SIGKILL)"));
}

TEST_F(DdnsUpdate, StartFailuresAndUnknownProvidersStillCountAsAttempts) {
    test::TempDir empty;
    test::ScopedEnv env;
    env.set("PATH", empty.path().string());
    EXPECT_EQ(run({"noip", "a.example", "u", "p"}),
              std::unexpected("Failed to execute curl: No such file or directory"));
    EXPECT_EQ(times_.last_attempt_unix.load(), now());

    clock_.advance(std::chrono::seconds(3));
    EXPECT_EQ(run({"DuckDNS", "myhost", "t", ""}), std::unexpected("Unsupported DDNS provider: DuckDNS"));
    EXPECT_EQ(times_.last_attempt_unix.load(), now());
    EXPECT_EQ(times_.last_success_unix.load(), 0u);
}

// Whether any process still runs the fake program.
bool fake_still_running(const std::filesystem::path& program) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(program.string()) != std::string::npos) return true;
    }
    return false;
}

TEST_F(DdnsUpdateWithFakeCurl, AHangingCurlIsKilledAtTheLimit) {
    fakes_.set_sleep("curl", 60);
    EXPECT_EQ(run({"noip", "a.example", "u", "p"}), std::unexpected("Failed to wait for curl: subprocess timeout"));
    EXPECT_FALSE(fake_still_running(fakes_.bin_dir() / "curl"));
}

// The Basic credentials a client sends for user:password.
std::string basic(std::string_view credentials) {
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(credentials.data()),
                                  static_cast<int>(credentials.size()));
    encoded.resize(static_cast<std::size_t>(n));
    return "Basic " + encoded;
}

class DdnsUpdateWithRealCurl : public DdnsUpdate {
protected:
    DdnsSettings local() const {
        return {.dynu_base_url = server_.base_url(),
                .noip_base_url = server_.base_url(),
                .freedns_base_url = server_.base_url(),
                .duckdns_base_url = server_.base_url(),
                .duckdns_suffix = ".duckdns.org"};
    }
    test::RecordingHttpServer server_;
};

TEST_F(DdnsUpdateWithRealCurl, QuotesAndBackslashesArriveExactly) {
    server_.set_answer(200, "good 127.0.0.1");
    EXPECT_EQ(run({"dynu", "my host.example", R"(us"er\)", R"(p\a"ss)"}, local()), "good 127.0.0.1");
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request_line, "GET /nic/update?hostname=my%20host.example");
    EXPECT_EQ(seen[0].authorization, basic(R"(us"er\:p\a"ss)"));
}

TEST_F(DdnsUpdateWithRealCurl, DuckDnsSendsTheSubdomainTokenAndAnEmptyAddress) {
    const std::pair<std::string, std::string> cases[] = {
        {"myhost", "myhost"},
        {"myhost.duckdns.org", "myhost"},
        {"myhost.duckdns.org.duckdns.org", "myhost"},
        {"myhost.DuckDNS.org", "myhost.DuckDNS.org"},
    };
    for (const auto& [hostname, subdomain] : cases) {
        EXPECT_EQ(run({"duckdns", hostname, "to k", ""}, local()), "good") << hostname;
        EXPECT_EQ(server_.requests().back().request_line, "GET /update?domains=" + subdomain + "&token=to%20k&ip=");
        EXPECT_EQ(server_.requests().back().authorization, "");
    }
    EXPECT_EQ(run({"duckdns", ".duckdns.org.duckdns.org", "t", ""}, local()),
              std::unexpected("DuckDNS hostname must have a subdomain (e.g., 'myhost.duckdns.org')"));
    EXPECT_EQ(server_.requests().size(), std::size(cases));
}

}  // namespace
}  // namespace brix::ddns
