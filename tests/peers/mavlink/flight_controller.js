// A flight controller built on node-mavlink, an implementation no one here wrote, for the
// end-to-end test of the server's link: it sends HEARTBEATs over UDP to 127.0.0.1:<port>,
// parses what comes back (checksums included), answers the request for its version
// (COMMAND_LONG 520) with AUTOPILOT_VERSION 4.5.1, and prints one JSON line per event.
// Exits 0 after answering, 1 when nothing came within 15 s.
'use strict';
const dgram = require('dgram');
const { common, minimal, standard, MavLinkProtocolV2, MavLinkPacketSplitter, MavLinkPacketParser } = require('node-mavlink');

const port = Number(process.argv[2]);
const protocol = new MavLinkProtocolV2(7, 1);
const socket = dgram.createSocket('udp4');
let seq = 0;

function send(message) {
  socket.send(Buffer.from(protocol.serialize(message, seq++ % 256)), port, '127.0.0.1');
}

function heartbeat() {
  const beat = new minimal.Heartbeat();
  beat.type = 2;       // quadrotor
  beat.autopilot = 3;  // ArduPilot
  beat.baseMode = 0x81;
  beat.customMode = 5;  // LOITER
  beat.systemStatus = 4;
  beat.mavlinkVersion = 3;
  send(beat);
}

const splitter = new MavLinkPacketSplitter({}, { onCrcError: () => console.log(JSON.stringify({ event: 'crc_error' })) });
const reader = splitter.pipe(new MavLinkPacketParser());
reader.on('data', (packet) => {
  if (packet.header.msgid !== common.CommandLong.MSG_ID) return;
  const command = packet.protocol.data(packet.payload, common.CommandLong);
  console.log(JSON.stringify({
    event: 'command_long',
    sys: packet.header.sysid,
    comp: packet.header.compid,
    command: command.command,
    param1: command._param1,
    target_system: command.targetSystem,
    target_component: command.targetComponent,
  }));
  if (command.command !== 520) return;
  const version = new standard.AutopilotVersion();
  version.capabilities = 0n;  // 64-bit fields are BigInts
  version.uid = 0n;
  version.flightSwVersion = (4 << 24) | (5 << 16) | (1 << 8);
  send(version);
  console.log(JSON.stringify({ event: 'answered' }));
  setTimeout(() => process.exit(0), 200);
});
socket.on('message', (datagram) => splitter.write(datagram));

socket.bind(0, '127.0.0.1', () => {
  heartbeat();
  setInterval(heartbeat, 200);
});
setTimeout(() => process.exit(1), 15000);
