ALTER TABLE camera_config ADD COLUMN tuning_file TEXT DEFAULT NULL;
