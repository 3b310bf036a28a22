-- Drops the CHECK on camera_type: from here on the camera API alone decides which types exist.
PRAGMA foreign_keys=OFF;

CREATE TABLE camera_config_new (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    camera_type TEXT NOT NULL DEFAULT 'rpicam',
    resolution_width INTEGER NOT NULL DEFAULT 1280,
    resolution_height INTEGER NOT NULL DEFAULT 720,
    framerate INTEGER NOT NULL DEFAULT 30,
    bitrate INTEGER NOT NULL DEFAULT 2000000,
    protocol TEXT NOT NULL DEFAULT 'udp' CHECK(protocol IN ('udp', 'tcp', 'srt')),
    destination_host TEXT NOT NULL DEFAULT '127.0.0.1',
    destination_port INTEGER NOT NULL DEFAULT 5600,
    hls_enabled INTEGER NOT NULL DEFAULT 1,
    custom_pipeline TEXT,
    thermal_palette TEXT DEFAULT 'ironbow',
    thermal_device TEXT DEFAULT '/dev/video0',
    keyframe_interval INTEGER NOT NULL DEFAULT 2,
    fec_enabled INTEGER NOT NULL DEFAULT 0,
    fec_percentage INTEGER NOT NULL DEFAULT 25,
    adaptive_bitrate INTEGER NOT NULL DEFAULT 0,
    min_bitrate INTEGER NOT NULL DEFAULT 500000,
    max_bitrate INTEGER NOT NULL DEFAULT 5000000,
    intra_refresh INTEGER NOT NULL DEFAULT 1,
    srt_latency INTEGER NOT NULL DEFAULT 150,
    srt_passphrase TEXT,
    rtp_listen_port INTEGER NOT NULL DEFAULT 5600,
    flip_horizontal INTEGER NOT NULL DEFAULT 0,
    flip_vertical INTEGER NOT NULL DEFAULT 0,
    usb_device TEXT,
    tuning_file TEXT,
    osd_enabled INTEGER NOT NULL DEFAULT 1,
    osd_callsign TEXT NOT NULL DEFAULT '',
    osd_font_size TEXT NOT NULL DEFAULT 'medium',
    camera_zoom REAL NOT NULL DEFAULT 1.0,
    encoder_speed_preset TEXT NOT NULL DEFAULT 'ultrafast',
    encoder_h264_profile TEXT NOT NULL DEFAULT 'baseline',
    encoder_codec TEXT NOT NULL DEFAULT 'h264'
);

INSERT INTO camera_config_new (
    id, enabled, camera_type, resolution_width, resolution_height, framerate, bitrate, protocol,
    destination_host, destination_port, hls_enabled, custom_pipeline, thermal_palette, thermal_device,
    keyframe_interval, fec_enabled, fec_percentage, adaptive_bitrate, min_bitrate, max_bitrate,
    intra_refresh, srt_latency, srt_passphrase, rtp_listen_port, flip_horizontal, flip_vertical,
    usb_device, tuning_file, osd_enabled, osd_callsign, osd_font_size, camera_zoom,
    encoder_speed_preset, encoder_h264_profile, encoder_codec
)
SELECT
    id, enabled, camera_type, resolution_width, resolution_height, framerate, bitrate, protocol,
    destination_host, destination_port, hls_enabled, custom_pipeline, thermal_palette, thermal_device,
    keyframe_interval, fec_enabled, fec_percentage, adaptive_bitrate, min_bitrate, max_bitrate,
    intra_refresh, srt_latency, srt_passphrase, rtp_listen_port, flip_horizontal, flip_vertical,
    usb_device, tuning_file, osd_enabled, osd_callsign, osd_font_size, camera_zoom,
    encoder_speed_preset, encoder_h264_profile, encoder_codec
FROM camera_config;

DROP TABLE camera_config;
ALTER TABLE camera_config_new RENAME TO camera_config;

PRAGMA foreign_keys=ON;
