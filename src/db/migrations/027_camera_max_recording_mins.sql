ALTER TABLE camera_config ADD COLUMN max_recording_mins INTEGER NOT NULL DEFAULT 0;
