-- ts is written by the program (RFC 3339), not by the database.
CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts TEXT NOT NULL,
    actor TEXT NOT NULL,
    action TEXT NOT NULL,
    target TEXT,
    ip TEXT
);

CREATE INDEX IF NOT EXISTS audit_log_ts_idx ON audit_log(ts DESC);
