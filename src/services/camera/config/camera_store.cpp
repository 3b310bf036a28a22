#include "services/camera/config/camera_store.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "db/strict_columns.hpp"
#include "services/camera/config/platform_defaults.hpp"

namespace brix::camera {
namespace {

// The columns in the schema's order, not the record's: the order of the load and of the save's
// parameters.
constexpr std::string_view kColumnList =
    "enabled, camera_type, resolution_width, resolution_height, framerate, bitrate, protocol, "
    "destination_host, destination_port, hls_enabled, custom_pipeline, thermal_palette, thermal_device, "
    "keyframe_interval, fec_enabled, fec_percentage, adaptive_bitrate, min_bitrate, max_bitrate, intra_refresh, "
    "srt_latency, srt_passphrase, rtp_listen_port, flip_horizontal, flip_vertical, usb_device, tuning_file, "
    "rpicam_camera_name, osd_enabled, osd_callsign, osd_font_size, camera_zoom, encoder_speed_preset, "
    "encoder_h264_profile, encoder_codec, preview_enabled, recording_prefix, osd_custom_text, preview_resolution, "
    "preview_quality, source_resolution, rtsp_url, record_on_arm, max_recording_mins, periodic_snapshot_secs, "
    "rtsp_passthrough, passthrough_browser_preview, passthrough_inference, lens_fov_deg, v4l2_standard";

// The columns the save writes: all, or all but the passphrase.
std::vector<std::string_view> saved_columns(PassphraseSave passphrase) {
    std::vector<std::string_view> columns;
    for (auto rest = kColumnList; !rest.empty();) {
        const auto end = std::min(rest.find(", "), rest.size());
        const auto column = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 2, rest.size()));
        if (passphrase == PassphraseSave::kKeepStored && column == "srt_passphrase") continue;
        columns.push_back(column);
    }
    return columns;
}

std::string update_config(const std::vector<std::string_view>& columns) {
    std::string sql = "UPDATE camera_config SET ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += fmt::format("{}=?{}", columns[i], i + 1);
    }
    return sql + " WHERE id=1";
}

void bind_value(SQLite::Statement& statement, int at, bool value) {
    statement.bind(at, value ? 1 : 0);
}
void bind_value(SQLite::Statement& statement, int at, std::int32_t value) {
    statement.bind(at, value);
}
void bind_value(SQLite::Statement& statement, int at, std::uint32_t value) {
    statement.bind(at, static_cast<std::int64_t>(value));
}
void bind_value(SQLite::Statement& statement, int at, float value) {
    statement.bind(at, static_cast<double>(value));
}
void bind_value(SQLite::Statement& statement, int at, const std::string& value) {
    statement.bind(at, value);
}
void bind_value(SQLite::Statement& statement, int at, const std::optional<std::string>& value) {
    if (value) {
        statement.bind(at, *value);
    } else {
        statement.bind(at);  // NULL
    }
}

CameraConfig read_row(SQLite::Statement& row) {
    int i = 0;
    const auto flag = [&] { return db::int32_at(row, i++) != 0; };
    const auto integer = [&] { return db::int32_at(row, i++); };
    const auto count = [&] {  // a negative stored count reads as none
        const auto value = db::int32_at(row, i++);
        return value > 0 ? static_cast<std::uint32_t>(value) : 0U;
    };
    const auto text = [&] { return db::text_at(row, i++); };
    const auto optional_text = [&] { return db::optional_text_at(row, i++); };

    CameraConfig c;
    c.enabled = flag();
    c.camera_type = text();
    c.resolution_width = integer();
    c.resolution_height = integer();
    c.framerate = integer();
    c.bitrate = integer();
    c.protocol = text();
    c.destination_host = text();
    c.destination_port = integer();
    c.hls_enabled = flag();
    c.custom_pipeline = optional_text();
    c.thermal_palette = optional_text();
    c.thermal_device = optional_text();
    c.keyframe_interval = integer();
    c.fec_enabled = flag();
    c.fec_percentage = integer();
    c.adaptive_bitrate = flag();
    c.min_bitrate = integer();
    c.max_bitrate = integer();
    c.intra_refresh = flag();
    c.srt_latency = integer();
    c.srt_passphrase = optional_text();
    c.rtp_listen_port = integer();
    c.flip_horizontal = flag();
    c.flip_vertical = flag();
    c.usb_device = optional_text();
    c.tuning_file = optional_text();
    c.rpicam_camera_name = optional_text();
    c.osd_enabled = flag();
    c.osd_callsign = text();
    c.osd_font_size = text();
    c.camera_zoom = static_cast<float>(db::real_at(row, i++));
    c.encoder_speed_preset = text();
    c.encoder_h264_profile = text();
    c.encoder_codec = text();
    c.preview_enabled = flag();
    c.recording_prefix = text();
    c.osd_custom_text = text();
    c.preview_resolution = text();
    c.preview_quality = integer();
    c.source_resolution = text();
    c.rtsp_url = optional_text();
    c.record_on_arm = flag();
    c.max_recording_mins = count();
    c.periodic_snapshot_secs = count();
    c.rtsp_passthrough = flag();
    c.passthrough_browser_preview = flag();
    c.passthrough_inference = flag();
    c.lens_fov_deg = integer();
    c.v4l2_standard = optional_text();
    return c;
}

}  // namespace

std::expected<CameraConfig, std::string> load_camera_config(SQLite::Database& db,
                                                            const std::optional<std::string>& arch) {
    try {
        static const auto sql = fmt::format("SELECT {} FROM camera_config WHERE id = 1", kColumnList);
        SQLite::Statement query(db, sql);
        if (!query.executeStep()) return std::unexpected("Query returned no rows");
        auto config = read_row(query);
        apply_platform_defaults(config, arch);
        return config;
    } catch (const std::exception& e) {
        return std::unexpected(e.what());
    }
}

std::expected<void, std::string> save_camera_config(SQLite::Database& db, const CameraConfig& config,
                                                    PassphraseSave passphrase) {
    try {
        const auto columns = saved_columns(passphrase);
        SQLite::Statement update(db, update_config(columns));
        boost::mp11::mp_for_each<boost::describe::describe_members<CameraConfig, boost::describe::mod_public>>(
            [&](auto member) {
                const auto at = std::find(columns.begin(), columns.end(), std::string_view(member.name));
                if (at != columns.end())
                    bind_value(update, static_cast<int>(at - columns.begin()) + 1, config.*member.pointer);
            });
        update.exec();
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(e.what());
    }
}

std::expected<void, std::string> save_encoder_codec(SQLite::Database& db, const std::string& codec) {
    try {
        SQLite::Statement update(db, "UPDATE camera_config SET encoder_codec=?1 WHERE id=1");
        update.bind(1, codec);
        update.exec();
        return {};
    } catch (const std::exception& error) {
        return std::unexpected(error.what());
    }
}

}  // namespace brix::camera
