-- How long the server has run since the newest scheduled backup, counted as it runs: the
-- schedule of a vehicle whose clock cannot be trusted (no battery-backed clock, no network time)
-- is kept on this powered time, so it backs up once per interval of use, not at every power-on.
CREATE TABLE IF NOT EXISTS backup_powered_time (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    seconds INTEGER NOT NULL
);
