ALTER TABLE camera_config ADD COLUMN preview_resolution TEXT NOT NULL DEFAULT '360p';
ALTER TABLE camera_config ADD COLUMN preview_quality INTEGER NOT NULL DEFAULT 45;
ALTER TABLE camera_config ADD COLUMN source_resolution TEXT NOT NULL DEFAULT '720p';
