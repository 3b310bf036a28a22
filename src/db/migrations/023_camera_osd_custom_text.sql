ALTER TABLE camera_config ADD COLUMN osd_custom_text TEXT NOT NULL DEFAULT '';
