-- TCP video output is gone: such cameras send UDP instead. The rebuild gives camera_config its
-- final form (protocol now allows 'rtsp'; OSD and preview default to off).
UPDATE camera_config SET protocol = 'udp' WHERE protocol = 'tcp';

CREATE TABLE camera_config_new (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    camera_type TEXT NOT NULL DEFAULT 'rpicam',
    resolution_width INTEGER NOT NULL DEFAULT 1280,
    resolution_height INTEGER NOT NULL DEFAULT 720,
    framerate INTEGER NOT NULL DEFAULT 30,
    bitrate INTEGER NOT NULL DEFAULT 2000000,
    protocol TEXT NOT NULL DEFAULT 'udp' CHECK(protocol IN ('udp', 'srt', 'rtsp')),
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
    osd_enabled INTEGER NOT NULL DEFAULT 0,
    osd_callsign TEXT NOT NULL DEFAULT '',
    osd_font_size TEXT NOT NULL DEFAULT 'medium',
    camera_zoom REAL NOT NULL DEFAULT 1.0,
    encoder_speed_preset TEXT NOT NULL DEFAULT 'ultrafast',
    encoder_h264_profile TEXT NOT NULL DEFAULT 'baseline',
    encoder_codec TEXT NOT NULL DEFAULT 'h264',
    preview_enabled INTEGER NOT NULL DEFAULT 0,
    recording_prefix TEXT NOT NULL DEFAULT '',
    osd_custom_text TEXT NOT NULL DEFAULT '',
    preview_resolution TEXT NOT NULL DEFAULT '360p',
    preview_quality INTEGER NOT NULL DEFAULT 45,
    source_resolution TEXT NOT NULL DEFAULT '720p',
    rtsp_url TEXT,
    record_on_arm INTEGER NOT NULL DEFAULT 0,
    max_recording_mins INTEGER NOT NULL DEFAULT 0,
    periodic_snapshot_secs INTEGER NOT NULL DEFAULT 0,
    rtsp_passthrough INTEGER NOT NULL DEFAULT 0,
    passthrough_browser_preview INTEGER NOT NULL DEFAULT 0,
    passthrough_inference INTEGER NOT NULL DEFAULT 0,
    lens_fov_deg INTEGER NOT NULL DEFAULT 0,
    rpicam_camera_name TEXT,
    v4l2_standard TEXT
);

INSERT INTO camera_config_new (
    id, enabled, camera_type, resolution_width, resolution_height, framerate, bitrate, protocol,
    destination_host, destination_port, hls_enabled, custom_pipeline, thermal_palette, thermal_device,
    keyframe_interval, fec_enabled, fec_percentage, adaptive_bitrate, min_bitrate, max_bitrate,
    intra_refresh, srt_latency, srt_passphrase, rtp_listen_port, flip_horizontal, flip_vertical,
    usb_device, tuning_file, osd_enabled, osd_callsign, osd_font_size, camera_zoom,
    encoder_speed_preset, encoder_h264_profile, encoder_codec, preview_enabled, recording_prefix,
    osd_custom_text, preview_resolution, preview_quality, source_resolution, rtsp_url, record_on_arm,
    max_recording_mins, periodic_snapshot_secs, rtsp_passthrough, passthrough_browser_preview,
    passthrough_inference, lens_fov_deg, rpicam_camera_name, v4l2_standard
)
SELECT
    id, enabled, camera_type, resolution_width, resolution_height, framerate, bitrate, protocol,
    destination_host, destination_port, hls_enabled, custom_pipeline, thermal_palette, thermal_device,
    keyframe_interval, fec_enabled, fec_percentage, adaptive_bitrate, min_bitrate, max_bitrate,
    intra_refresh, srt_latency, srt_passphrase, rtp_listen_port, flip_horizontal, flip_vertical,
    usb_device, tuning_file, osd_enabled, osd_callsign, osd_font_size, camera_zoom,
    encoder_speed_preset, encoder_h264_profile, encoder_codec, preview_enabled, recording_prefix,
    osd_custom_text, preview_resolution, preview_quality, source_resolution, rtsp_url, record_on_arm,
    max_recording_mins, periodic_snapshot_secs, rtsp_passthrough, passthrough_browser_preview,
    passthrough_inference, lens_fov_deg, rpicam_camera_name, v4l2_standard
FROM camera_config;

DROP TABLE camera_config;
ALTER TABLE camera_config_new RENAME TO camera_config;
