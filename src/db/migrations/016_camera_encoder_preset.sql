ALTER TABLE camera_config ADD COLUMN encoder_speed_preset TEXT NOT NULL DEFAULT 'ultrafast';
