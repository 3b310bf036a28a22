-- One note per flight, keyed by the flight's first sample time.
CREATE TABLE IF NOT EXISTS flight_notes (
    start_ts TEXT PRIMARY KEY,
    note TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
