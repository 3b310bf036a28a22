ALTER TABLE camera_config ADD COLUMN rtsp_url TEXT;
