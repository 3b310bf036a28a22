-- Only while the bitrate settings are still the factory ones, so an operator's tuning stays.
UPDATE camera_config
SET adaptive_bitrate = 1
WHERE id = 1
  AND adaptive_bitrate = 0
  AND bitrate = 2000000
  AND min_bitrate = 500000
  AND max_bitrate = 5000000;
