-- Where the flight list's walk of the track log last stopped at a row after which no flight was
-- open, and the flights it had found before that row, so that a start goes on from there instead
-- of reading the whole log. Derived from telemetry_log alone: emptying both tables costs one
-- full read of the log and loses nothing.
CREATE TABLE IF NOT EXISTS flight_walk (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    token INTEGER NOT NULL,
    first_row_id INTEGER NOT NULL,
    resume_id INTEGER NOT NULL,
    resume_ts TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS walked_flights (
    first_row_id INTEGER PRIMARY KEY,
    last_row_id INTEGER NOT NULL,
    start_ts TEXT NOT NULL,
    end_ts TEXT NOT NULL,
    duration_s REAL NOT NULL,
    samples INTEGER NOT NULL,
    min_alt REAL NOT NULL,
    max_alt REAL NOT NULL,
    max_groundspeed REAL NOT NULL,
    flight_modes TEXT NOT NULL,
    distance_m REAL NOT NULL,
    end_reason TEXT NOT NULL
);
