-- Applies whatever the other camera settings hold.
UPDATE camera_config SET intra_refresh = 0 WHERE id = 1 AND intra_refresh = 1;
