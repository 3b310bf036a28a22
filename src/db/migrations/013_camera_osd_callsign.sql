ALTER TABLE camera_config ADD COLUMN osd_callsign TEXT NOT NULL DEFAULT '';
