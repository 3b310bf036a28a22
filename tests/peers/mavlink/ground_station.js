// A ground station built on node-mavlink, for the end-to-end test of forwarding: it listens on
// 127.0.0.1:<port>, parses what the server forwards (checksums included), prints one JSON line
// per HEARTBEAT, and after the third answers the sender with a COMMAND_LONG (MAV_CMD_REQUEST_MESSAGE
// for AUTOPILOT_VERSION) as sysid 254, apart from the server's own 255. Exits 0 after answering,
// 1 when no heartbeats came within 15 s.
'use strict';
const dgram = require('dgram');
const { common, minimal, MavLinkProtocolV2, MavLinkPacketSplitter, MavLinkPacketParser } = require('node-mavlink');

const port = Number(process.argv[2]);
const protocol = new MavLinkProtocolV2(254, 190);
const socket = dgram.createSocket('udp4');
let heartbeats = 0;
let sender = null;

const splitter = new MavLinkPacketSplitter({}, { onCrcError: () => console.log(JSON.stringify({ event: 'crc_error' })) });
const reader = splitter.pipe(new MavLinkPacketParser());
reader.on('data', (packet) => {
  if (packet.header.msgid !== minimal.Heartbeat.MSG_ID) return;
  const beat = packet.protocol.data(packet.payload, minimal.Heartbeat);
  console.log(JSON.stringify({ event: 'heartbeat', sys: packet.header.sysid, custom_mode: beat.customMode }));
  if (++heartbeats !== 3) return;
  const request = new common.CommandLong();
  request.targetSystem = packet.header.sysid;
  request.targetComponent = 1;
  request.command = 512;  // MAV_CMD_REQUEST_MESSAGE
  request._param1 = 148;  // AUTOPILOT_VERSION
  socket.send(Buffer.from(protocol.serialize(request, 0)), sender.port, sender.address, () => {
    console.log(JSON.stringify({ event: 'answered' }));
    setTimeout(() => process.exit(0), 200);
  });
});
socket.on('message', (datagram, from) => {
  sender = from;
  splitter.write(datagram);
});

socket.bind(port, '127.0.0.1');
setTimeout(() => process.exit(1), 15000);
