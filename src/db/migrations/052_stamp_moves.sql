-- Moves of wall-clock stamps still to be carried out: the rows next_id..last_id of table_name
-- were stamped before a step of the clock and are moved by shift_ms, a batch at a time, so that
-- the move of a long log never holds the database for long and goes on after a restart.
CREATE TABLE IF NOT EXISTS stamp_moves (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    table_name TEXT NOT NULL,
    next_id INTEGER NOT NULL,
    last_id INTEGER NOT NULL,
    shift_ms INTEGER NOT NULL
);
