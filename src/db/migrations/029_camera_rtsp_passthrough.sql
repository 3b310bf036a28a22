ALTER TABLE camera_config ADD COLUMN rtsp_passthrough INTEGER NOT NULL DEFAULT 0;
