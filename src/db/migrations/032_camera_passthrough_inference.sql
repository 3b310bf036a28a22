ALTER TABLE camera_config ADD COLUMN passthrough_inference INTEGER NOT NULL DEFAULT 0;
