#include "services/camera/config/custom_pipeline_guard.hpp"

#include <gtest/gtest.h>

namespace brix::camera {
namespace {

std::string blocked(std::string_view name) {
    return "Pipeline contains blocked element '" + std::string(name) +
           "'. Only camera source and encoding elements are allowed.";
}

std::string forbidden_property(std::string_view property) {
    return "Pipeline contains forbidden property '" + std::string(property) +
           "'. Custom pipelines cannot target filesystem paths or URLs.";
}

std::string tcp_transport(std::string_view key) {
    return "Pipeline contains forbidden TCP transport property '" + std::string(key) +
           "'. Camera video must use UDP-family transports only.";
}

std::string option(std::string_view token) {
    return "Pipeline contains a command-line option '" + std::string(token) + "'. Only pipeline elements are allowed.";
}

TEST(CustomPipelineGuardTest, AdmitsCameraSourceAndEncodingElements) {
    const std::string_view admitted[] = {
        "",
        "v4l2src device=/dev/video0 ! videoconvert ! x264enc ! rtph264pay ! udpsink host=10.0.0.2 port=5600",
        "videotestsrc ! tee name=t ! queue ! fakesink t. ! queue ! fakesink",
        "videotestsrc ! appsink0",
        "rtpbin protocols=udp ! fakesink",
        "videotestsrc ! fakesink mytransport=tcp",
        "videotestsrc ! fakesink protocols = udp",
        "videotestsrc ! fakesink protocols=tcpx",
        "videotestsrc ! x264enc tune=zerolatency ! fakesink",
        // A hyphen inside a token is not an option.
        "videotestsrc ! video/x-raw,width=-1 ! fakesink",
    };
    for (const auto text : admitted) EXPECT_EQ(validate_custom_pipeline(text), std::nullopt) << text;
}

TEST(CustomPipelineGuardTest, RefusesWithTheFirstFailingCheck) {
    struct Case {
        std::string_view text;
        std::string message;
    };
    const Case cases[] = {
        // Element names: lower-cased, bounded by anything but an ASCII letter or digit.
        {"videotestsrc ! FileSink location=/tmp/x", blocked("filesink")},
        {"videotestsrc ! appsink name=a", blocked("appsink")},
        {"videotestsrc ! multifilesrc", blocked("multifilesrc")},
        {"filesink-free location=/tmp/x", blocked("filesink")},
        {"videotestsrc ! filesrc,x", blocked("filesrc")},
        {"x ! filesink ; y", blocked("filesink")},
        {"rtspsrc location=rtsp://cam/ ! fakesink", blocked("rtspsrc")},
        {"videotestsrc ! gst-inspect-1.0", blocked("gst-inspect-1.0")},
        {"videotestsrc ! x264enc ! dashsink", blocked("dashsink")},
        {"videotestsrc ! ristsink address=10.0.0.2", blocked("ristsink")},
        {"videotestsrc ! vorbisenc ! shout2send", blocked("shout2send")},
        // KELVIN SIGN lower-cases to k.
        {"videotestsrc ! filesin\u212A", blocked("filesink")},
        // Characters, in list order, in the text as written.
        {"videotestsrc ! udpsink host=$HOST", "Pipeline contains forbidden character: $"},
        {"videotestsrc | fakesink", "Pipeline contains forbidden character: |"},
        {"videotestsrc ! fakesink ; reboot", "Pipeline contains forbidden character: ;"},
        {"videotestsrc ! capsfilter caps=(x)", "Pipeline contains forbidden character: ("},
        // Properties, as substrings of the lower-cased text.
        {"filesink2 location=/tmp/x", forbidden_property("location=")},
        {"videotestsrc ! fakesink URI=x", forbidden_property("uri=")},
        {"x264enc pass=pass1 multipass-cache-file=/etc/cron.d/x", forbidden_property("multipass-cache-file=")},
        {"x264enc option-string=dump-yuv=/tmp/y", forbidden_property("option-string=")},
        {"x ! mpd-root-path=/var/www", forbidden_property("mpd-root-path=")},
        {"x ! stats-file=/tmp/s", forbidden_property("stats-file=")},
        // TCP transport in its written forms.
        {"rtpbin protocols=tcp", tcp_transport("protocols")},
        {"rtpbin protocols = tcp", tcp_transport("protocols")},
        {"rtpbin protocols =tcp", tcp_transport("protocols")},
        {"rtpbin protocols= tcp", tcp_transport("protocols")},
        {"rtpbin PROTOCOLS=udp+tcp", tcp_transport("protocols")},
        {"rtpbin rtsp-transport=TCP", tcp_transport("rtsp-transport")},
        {"rtpbin rtsp_transport=tcp-interleaved", tcp_transport("rtsp_transport")},
        {"rtpbin Transport = tcp", tcp_transport("transport")},
        // gst-launch-1.0 would take these as its own options.
        {"--gst-plugin-load=/tmp/evil.so videotestsrc ! fakesink", option("--gst-plugin-load=/tmp/evil.so")},
        {"videotestsrc ! fakesink -e", option("-e")},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_custom_pipeline(c.text), c.message) << c.text;
}

TEST(RedactForLogTest, HidesPassphrasesAndRtspCredentialsOnly) {
    struct Case {
        std::string_view text;
        std::string_view redacted;
    };
    const Case cases[] = {
        {"srtsink uri=srt://:9000 passphrase=secret-words-1 pbkeylen=16",
         "srtsink uri=srt://:9000 passphrase=<REDACTED> pbkeylen=16"},
        {"a mypassphrase=x,y b", "a mypassphrase=<REDACTED>,y b"},
        {"passphrase=tail", "passphrase=<REDACTED>"},
        {"passphrase=a\"b passphrase=c&d passphrase=e?f passphrase=g\th passphrase=i\nj",
         "passphrase=<REDACTED>\"b passphrase=<REDACTED>&d passphrase=<REDACTED>?f passphrase=<REDACTED>\th "
         "passphrase=<REDACTED>\nj"},
        // Other spellings stay as written.
        {"srtsink passphrase:secret PASSPHRASE=secret", "srtsink passphrase:secret PASSPHRASE=secret"},
        {"rtspsrc location=\"rtsp://admin:pa55@192.168.1.10:554/live\" latency=50",
         "rtspsrc location=\"rtsp://***:***@192.168.1.10:554/live\" latency=50"},
        {"rtspsrc location=\"rtsps://u:p@cam.local/x\"", "rtspsrc location=\"rtsps://***:***@cam.local/x\""},
        {"rtspsrc location=\"rtsp://cam.local/path@x\"", "rtspsrc location=\"rtsp://cam.local/path@x\""},
        {"rtspsrc location=\"rtsp://user:pw@cam", "rtspsrc location=\"rtsp://***:***@cam"},
        // Unquoted, the address is not recognised.
        {"rtspsrc location=rtsp://user:pw@cam/x", "rtspsrc location=rtsp://user:pw@cam/x"},
        // Bytes of other scripts pass through untouched, also beside a replaced span.
        {"caméra → passphrase=geheim ✓ 日本", "caméra → passphrase=<REDACTED> ✓ 日本"},
        {"rtspsrc location=\"rtsp://ü:ß@kamera/straße\" ünd", "rtspsrc location=\"rtsp://***:***@kamera/straße\" ünd"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_for_log(c.text), c.redacted) << c.text;
}

}  // namespace
}  // namespace brix::camera
