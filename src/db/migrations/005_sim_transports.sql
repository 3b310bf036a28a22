-- Rebuilds camera_config (adds the 'rtp' camera type and rtp_listen_port) and telemetry_config
-- (adds the UDP link). SQLite cannot change a CHECK in place, hence the copy-and-rename.
PRAGMA foreign_keys=OFF;

CREATE TABLE camera_config_new (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    camera_type TEXT NOT NULL DEFAULT 'rpicam' CHECK(camera_type IN ('rpicam', 'thermal', 'rtp')),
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
    rtp_listen_port INTEGER NOT NULL DEFAULT 5600
);

INSERT INTO camera_config_new (
    id, enabled, camera_type, resolution_width, resolution_height, framerate, bitrate, protocol,
    destination_host, destination_port, hls_enabled, custom_pipeline, thermal_palette, thermal_device,
    keyframe_interval, fec_enabled, fec_percentage, adaptive_bitrate, min_bitrate, max_bitrate,
    intra_refresh, srt_latency, srt_passphrase
)
SELECT
    id, enabled, camera_type, resolution_width, resolution_height, framerate, bitrate, protocol,
    destination_host, destination_port, hls_enabled, custom_pipeline, thermal_palette, thermal_device,
    keyframe_interval, fec_enabled, fec_percentage, adaptive_bitrate, min_bitrate, max_bitrate,
    intra_refresh, srt_latency, srt_passphrase
FROM camera_config;

DROP TABLE camera_config;
ALTER TABLE camera_config_new RENAME TO camera_config;

CREATE TABLE telemetry_config_new (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    connection_type TEXT NOT NULL DEFAULT 'serial' CHECK(connection_type IN ('serial', 'tcp', 'udp')),
    serial_port TEXT NOT NULL DEFAULT '/dev/ttyACM0',
    baud_rate INTEGER NOT NULL DEFAULT 57600,
    protocol TEXT NOT NULL DEFAULT 'mavlink2' CHECK(protocol IN ('mavlink1', 'mavlink2')),
    udp_bind_port INTEGER NOT NULL DEFAULT 14560,
    udp_peer_host TEXT,
    udp_peer_port INTEGER
);

INSERT INTO telemetry_config_new (id, enabled, connection_type, serial_port, baud_rate, protocol)
SELECT id, enabled, connection_type, serial_port, baud_rate, protocol
FROM telemetry_config;

DROP TABLE telemetry_config;
ALTER TABLE telemetry_config_new RENAME TO telemetry_config;

PRAGMA foreign_keys=ON;
