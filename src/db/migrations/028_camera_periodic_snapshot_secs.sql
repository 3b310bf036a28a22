ALTER TABLE camera_config ADD COLUMN periodic_snapshot_secs INTEGER NOT NULL DEFAULT 0;
