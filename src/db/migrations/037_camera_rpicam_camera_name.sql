ALTER TABLE camera_config ADD COLUMN rpicam_camera_name TEXT;
