#include "middleware/stream_token_playlist.hpp"

#include <gtest/gtest.h>

namespace brix::middleware {
namespace {

TEST(StreamTokenPlaylist, EveryUriLineCarriesTheTokenAndNothingElseChanges) {
    struct Case {
        const char* playlist;
        const char* expected;
    };
    const Case cases[] = {
        {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsegment00001.ts\n#EXTINF:1.0,\nsegment00002.ts\n",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsegment00001.ts?stream_token=T\n#EXTINF:1.0,\n"
         "segment00002.ts?stream_token=T\n"},
        // A URI with a query of its own gets the token as one more parameter.
        {"low/index.m3u8?v=2\n", "low/index.m3u8?v=2&stream_token=T\n"},
        // Line endings are kept, and a last line without one stays without.
        {"#EXTM3U\r\nseg.ts\r\n\r\nlast.ts", "#EXTM3U\r\nseg.ts?stream_token=T\r\n\r\nlast.ts?stream_token=T"},
        {"", ""},
        {"#EXTM3U\n#EXT-X-ENDLIST\n", "#EXTM3U\n#EXT-X-ENDLIST\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(playlist_with_stream_token(c.playlist, "T"), c.expected) << c.playlist;
}

}  // namespace
}  // namespace brix::middleware
