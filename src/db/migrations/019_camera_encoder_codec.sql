ALTER TABLE camera_config ADD COLUMN encoder_codec TEXT NOT NULL DEFAULT 'h264';
