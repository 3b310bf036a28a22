ALTER TABLE camera_config ADD COLUMN encoder_h264_profile TEXT NOT NULL DEFAULT 'baseline';
