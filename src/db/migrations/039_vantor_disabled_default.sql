UPDATE system_config SET vantor_disabled = 1 WHERE id = 1;
