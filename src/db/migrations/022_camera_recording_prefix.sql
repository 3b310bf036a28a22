ALTER TABLE camera_config ADD COLUMN recording_prefix TEXT NOT NULL DEFAULT '';
