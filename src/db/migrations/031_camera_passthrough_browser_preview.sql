ALTER TABLE camera_config ADD COLUMN passthrough_browser_preview INTEGER NOT NULL DEFAULT 0;
