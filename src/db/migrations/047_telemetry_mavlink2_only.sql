-- MAVLink 1 is no longer spoken: every row is rewritten as mavlink2 and the CHECK allows nothing else.
PRAGMA foreign_keys=OFF;

CREATE TABLE telemetry_config_new (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    connection_type TEXT NOT NULL DEFAULT 'serial' CHECK(connection_type IN ('serial', 'tcp', 'udp')),
    serial_port TEXT NOT NULL DEFAULT '/dev/ttyACM0',
    baud_rate INTEGER NOT NULL DEFAULT 57600,
    protocol TEXT NOT NULL DEFAULT 'mavlink2' CHECK(protocol = 'mavlink2'),
    udp_bind_port INTEGER NOT NULL DEFAULT 14560,
    udp_peer_host TEXT,
    udp_peer_port INTEGER
);

INSERT INTO telemetry_config_new (
    id, enabled, connection_type, serial_port, baud_rate, protocol, udp_bind_port, udp_peer_host, udp_peer_port
)
SELECT id, enabled, connection_type, serial_port, baud_rate, 'mavlink2', udp_bind_port, udp_peer_host, udp_peer_port
FROM telemetry_config;

DROP TABLE telemetry_config;
ALTER TABLE telemetry_config_new RENAME TO telemetry_config;

PRAGMA foreign_keys=ON;
