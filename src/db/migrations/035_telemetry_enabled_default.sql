UPDATE telemetry_config SET enabled = 1 WHERE id = 1 AND enabled = 0;
