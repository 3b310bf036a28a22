-- Saved camera URLs; times in Unix seconds.
CREATE TABLE IF NOT EXISTS camera_rtsp_sources (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    label TEXT NOT NULL,
    url TEXT NOT NULL UNIQUE,
    encoder_codec TEXT NOT NULL DEFAULT 'h264' CHECK(encoder_codec IN ('h264', 'h265')),
    rtsp_passthrough INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);

CREATE INDEX IF NOT EXISTS idx_camera_rtsp_sources_updated_at ON camera_rtsp_sources(updated_at DESC);
