-- The SIYI R1M passthrough preset used to turn on recording at arming; rows still shaped
-- exactly like that preset get it off again.
UPDATE camera_config
SET record_on_arm = 0
WHERE record_on_arm != 0
  AND camera_type = 'rtsp'
  AND rtsp_passthrough != 0
  AND max_recording_mins = 30
  AND periodic_snapshot_secs = 0
  AND passthrough_inference = 0
  AND preview_enabled = 0
  AND (lower(COALESCE(rtsp_url, '')) LIKE '%/main.264%'
       OR lower(COALESCE(rtsp_url, '')) LIKE '%192.168.144.25%'
       OR lower(COALESCE(rtsp_url, '')) LIKE '%192.168.144.26%'
       OR lower(COALESCE(rtsp_url, '')) LIKE '%siyi%');
