-- SIYI cameras (recognised by their factory address and stream path) already send H.265 that
-- ground stations can take as it is: forward it instead of decoding and re-encoding on board.
UPDATE camera_config
SET rtsp_passthrough = 1, osd_enabled = 0, encoder_codec = 'h265'
WHERE camera_type = 'rtsp'
  AND (lower(COALESCE(rtsp_url, '')) LIKE '%192.168.144.25%'
       OR lower(COALESCE(rtsp_url, '')) LIKE '%siyi%'
       OR lower(COALESCE(rtsp_url, '')) LIKE '%:8554/main.264%'
       OR lower(COALESCE(rtsp_url, '')) LIKE '%/main.264%');
