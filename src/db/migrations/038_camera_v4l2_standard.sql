ALTER TABLE camera_config ADD COLUMN v4l2_standard TEXT;
