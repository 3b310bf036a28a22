-- First tables, indexes and seed rows. The administrator's password hash is bound at run time
-- (:admin_password_hash), so no password lives in this text.

CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'readonly' CHECK(role IN ('admin', 'readonly')),
    password_changed INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS camera_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    camera_type TEXT NOT NULL DEFAULT 'rpicam' CHECK(camera_type IN ('rpicam', 'thermal')),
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
    adaptive_bitrate INTEGER NOT NULL DEFAULT 1,
    min_bitrate INTEGER NOT NULL DEFAULT 500000,
    max_bitrate INTEGER NOT NULL DEFAULT 5000000,
    intra_refresh INTEGER NOT NULL DEFAULT 0,
    srt_latency INTEGER NOT NULL DEFAULT 150,
    srt_passphrase TEXT
);

CREATE TABLE IF NOT EXISTS telemetry_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    connection_type TEXT NOT NULL DEFAULT 'serial' CHECK(connection_type IN ('serial', 'tcp')),
    serial_port TEXT NOT NULL DEFAULT '/dev/ttyACM0',
    baud_rate INTEGER NOT NULL DEFAULT 57600,
    protocol TEXT NOT NULL DEFAULT 'mavlink2' CHECK(protocol IN ('mavlink1', 'mavlink2'))
);

CREATE TABLE IF NOT EXISTS telemetry_endpoints (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    host TEXT NOT NULL,
    port INTEGER NOT NULL,
    protocol TEXT NOT NULL DEFAULT 'udp' CHECK(protocol IN ('udp', 'tcp')),
    enabled INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS vpn_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    vpn_type TEXT CHECK(vpn_type IN ('zerotier', 'tailscale')),
    enabled INTEGER NOT NULL DEFAULT 0,
    zerotier_network_id TEXT,
    tailscale_auth_key TEXT
);

CREATE TABLE IF NOT EXISTS network_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    interface TEXT NOT NULL DEFAULT 'eth0',
    dynamic_dns_enabled INTEGER NOT NULL DEFAULT 0,
    ddns_provider TEXT,
    ddns_hostname TEXT,
    ddns_username TEXT,
    ddns_password TEXT
);

CREATE TABLE IF NOT EXISTS system_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    level TEXT NOT NULL CHECK(level IN ('info', 'warn', 'error')),
    source TEXT NOT NULL,
    message TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_system_logs_created_at ON system_logs(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_system_logs_level ON system_logs(level);
CREATE INDEX IF NOT EXISTS idx_users_username ON users(username);

INSERT OR IGNORE INTO users (id, username, password_hash, role)
VALUES ('default-admin', 'admin', :admin_password_hash, 'admin');

INSERT OR IGNORE INTO camera_config (
    id, keyframe_interval, fec_enabled, fec_percentage, adaptive_bitrate,
    min_bitrate, max_bitrate, intra_refresh, srt_latency
) VALUES (1, 2, 0, 25, 1, 500000, 5000000, 0, 150);

INSERT OR IGNORE INTO telemetry_config (id) VALUES (1);
INSERT OR IGNORE INTO vpn_config (id) VALUES (1);
INSERT OR IGNORE INTO network_config (id) VALUES (1);
