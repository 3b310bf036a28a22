#include "services/camera/config/rtsp_userinfo.hpp"

#include <gtest/gtest.h>

#include "services/camera/config/custom_pipeline_guard.hpp"
#include "services/camera/source/rtsp_probe.hpp"

namespace brix::camera {
namespace {

// A password may hold "@", ":" and percent escapes; none of it may show, whichever place masks it.
constexpr std::string_view kTrickyUrl = "rtsp://admin:p@ss:w%40rd@10.0.0.9:554/live@1";
constexpr std::string_view kMasked = "rtsp://***:***@10.0.0.9:554/live@1";

TEST(RtspUserinfo, MaskedUrlsShowNoPartOfThePassword) {
    struct Case {
        std::string_view url;
        std::string_view masked;
    };
    const Case cases[] = {
        {kTrickyUrl, kMasked},
        {"rtsps://u:p@cam.local/x", "rtsps://***:***@cam.local/x"},
        {"rtsp://@cam/x", "rtsp://***:***@cam/x"},
        {"rtsp://cam.local/path@x", "rtsp://cam.local/path@x"},
        {"rtsp://u:p@cam", "rtsp://***:***@cam"},
        {"RTSP://u:p@cam/x", "RTSP://u:p@cam/x"},
        {"http://u:p@cam/x", "http://u:p@cam/x"},
        {"rtsp://", "rtsp://"},
        {"rtsps:/", "rtsps:/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_rtsp_credentials(c.url), c.masked) << c.url;
}

// Cameras that take their credentials in the query: the values of the credential keys are
// masked, in any letter case, wherever the address is shown or logged; other parameters stay.
TEST(RtspUserinfo, CredentialsInTheQueryAreMaskedToo) {
    struct Case {
        std::string_view url;
        std::string_view masked;
    };
    const Case cases[] = {
        {"rtsp://10.0.0.9/cam/realmonitor?channel=1&user=admin&password=p@ss&subtype=0",
         "rtsp://10.0.0.9/cam/realmonitor?channel=1&user=***&password=***&subtype=0"},
        {"rtsp://cam:554?USER=a&Pass=b&PWD=c&Token=d&SECRET=e&key=f",
         "rtsp://cam:554?USER=***&Pass=***&PWD=***&Token=***&SECRET=***&key=***"},
        {"rtsps://u:pw9@cam/live?password=x#frag?password=y", "rtsps://***:***@cam/live?password=***#frag?password=y"},
        {"rtsp://cam/live?password=&passkey=z&apikey=w&user", "rtsp://cam/live?password=&passkey=***&apikey=***&user"},
        {"rtsp://cam/live?passwd=1&auth=2&access_token=3&sig=4&X-Amz-Credential=5&username=6&channel=7",
         "rtsp://cam/live?passwd=***&auth=***&access_token=***&sig=***&X-Amz-Credential=***&username=6&channel=7"},
        {"rtsp://cam/live?a=1&&token=t&", "rtsp://cam/live?a=1&&token=***&"},
        {"rtsp://u:a?password=1@cam/x?pwd=2", "rtsp://***:***@cam/x?pwd=***"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_rtsp_credentials(c.url), c.masked) << c.url;
        const auto pipeline = "rtspsrc location=\"" + std::string(c.url) + "\" latency=50 ! fakesink";
        EXPECT_EQ(redact_for_log(pipeline), "rtspsrc location=\"" + std::string(c.masked) + "\" latency=50 ! fakesink");
        EXPECT_EQ(hide_rtsp_credentials("Connecting to " + std::string(c.url) + ", retrying", c.url),
                  "Connecting to " + std::string(c.masked) + ", retrying");
    }
}

TEST(RtspUserinfo, ASecretIsANameThatHoldsASecretWordInAnyCase) {
    struct Case {
        std::string_view name;
        bool secret;
    };
    const Case cases[] = {
        {"password", true},     {"PASSWD", true},
        {"pwd", true},          {"apiKey", true},
        {"access_token", true}, {"client_secret", true},
        {"Auth", true},         {"authorization", true},
        {"sig", true},          {"X-Amz-Signature", true},
        {"cred", true},         {"Credential", true},
        {"user", false},        {"channel", false},
        {"subtype", false},     {"", false},
        {"pas", false},         {"tok", false},
        {"si", false},
    };
    for (const auto& c : cases) EXPECT_EQ(names_a_secret(c.name), c.secret) << c.name;
}

TEST(RtspUserinfo, PipelineTextsAndAddressesMaskTheSameSpan) {
    const auto pipeline = "rtspsrc location=\"" + std::string(kTrickyUrl) + "\" latency=50 ! fakesink";
    EXPECT_EQ(redact_for_log(pipeline), "rtspsrc location=\"" + std::string(kMasked) + "\" latency=50 ! fakesink");
    EXPECT_EQ(rtsp_userinfo_length("a:b@c@host/x@y"), 6u);
    EXPECT_EQ(rtsp_userinfo_length("host:554/x@y"), std::nullopt);
    EXPECT_EQ(rtsp_userinfo_length("u:p@host\" x@y", "\""), 4u);
}

}  // namespace
}  // namespace brix::camera
