// The RTSP cameras saved through the camera configuration (camera_rtsp_sources), one row per
// URL, so that clients can offer them again. Call with the shared connection locked.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace brix::camera {

struct CameraRtspSource {
    std::int64_t id = 0;
    std::string label;
    std::string url;  // as saved, credentials included
    std::string encoder_codec;
    bool rtsp_passthrough = false;
    std::int64_t updated_at = 0;  // Unix seconds of the last save
};

// Inserts the URL's row, or refreshes its label, codec, passthrough flag and time.
std::expected<void, std::string> remember_rtsp_source(SQLite::Database& db, const CameraRtspSource& source);

// The 12 most recently saved, newest first (ties: the later row first). A value of the wrong
// type fails the whole list.
std::expected<std::vector<CameraRtspSource>, std::string> list_rtsp_sources(SQLite::Database& db);

}  // namespace brix::camera
