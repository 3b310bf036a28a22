CREATE TABLE IF NOT EXISTS system_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    onboarding_complete INTEGER NOT NULL DEFAULT 0
);

INSERT OR IGNORE INTO system_config (id, onboarding_complete) VALUES (1, 0);
