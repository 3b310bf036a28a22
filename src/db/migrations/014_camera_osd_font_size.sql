ALTER TABLE camera_config ADD COLUMN osd_font_size TEXT NOT NULL DEFAULT 'medium';
