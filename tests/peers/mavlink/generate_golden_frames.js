// Writes golden_frames.json: MAVLink frames built by node-mavlink, an implementation no one here
// wrote, for the codec's unit tests. Run `node generate_golden_frames.js` after `npm ci` here;
// the output is committed, so the tests need no Node.
'use strict';
const fs = require('fs');
const path = require('path');
const { common, minimal, standard, MavLinkProtocolV1, MavLinkProtocolV2, MavLinkPacketSignature } = require('node-mavlink');

const snake = (name) => name.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());

// Sets the fields on a fresh message; returns it with the fields as written, in snake case.
function message(clazz, fields) {
  const msg = new clazz();
  for (const [key, value] of Object.entries(fields)) msg[key] = value;
  const named = {};
  for (const [key, value] of Object.entries(fields)) named[snake(key)] = typeof value === 'bigint' ? value.toString() : value;
  return { msg, named };
}

let seq = 0;
function frame(protocol, clazz, fields, options = {}) {
  const { msg, named } = message(clazz, fields);
  const s = options.seq ?? seq++ % 256;
  let bytes = protocol.serialize(msg, s);
  if (options.sign) bytes = protocol.sign(bytes, 1, MavLinkPacketSignature.key('brix test key'), 1700000000000);
  return {
    message: clazz.MSG_NAME,
    id: clazz.MSG_ID,
    sys: protocol.sysid,
    comp: protocol.compid,
    seq: s,
    fields: named,
    frame: Buffer.from(bytes).toString('hex'),
  };
}

const fc = new MavLinkProtocolV2(1, 1);
const gimbal = new MavLinkProtocolV2(7, 154);
const server = new MavLinkProtocolV2(255, 190);
const fcV1 = new MavLinkProtocolV1(1, 1);
const fcSigned = new MavLinkProtocolV2(1, 1, MavLinkProtocolV2.IFLAG_SIGNED);

const received = [
  frame(fc, minimal.Heartbeat, { customMode: 5, type: 2, autopilot: 3, baseMode: 0x81 + 0x10, systemStatus: 4, mavlinkVersion: 3 }),
  frame(gimbal, minimal.Heartbeat, { customMode: 0, type: 26, autopilot: 8, baseMode: 0, systemStatus: 3, mavlinkVersion: 3 }),
  frame(fc, common.SysStatus, { onboardControlSensorsPresent: 0x1234567, voltageBattery: 12600, currentBattery: 150, batteryRemaining: 87 }),
  frame(fc, common.SysStatus, { load: 500, voltageBattery: 11100, batteryRemaining: -1 }),
  frame(fc, common.GpsRawInt, { timeUsec: 123456789n, lat: 473977420, lon: 85455940, alt: 488120, eph: 90, epv: 120, vel: 1234, cog: 35999, fixType: 3, satellitesVisible: 14 }),
  // satellites_visible 0: the sender cuts it, the payload is 29 bytes.
  frame(fc, common.GpsRawInt, { timeUsec: 1n, lat: -337000000, lon: -1512000000, alt: -5000, vel: 65535, cog: 65535, fixType: 2, satellitesVisible: 0 }),
  // An extension field set: the payload is longer than the base message.
  frame(fc, common.GpsRawInt, { lat: 10, lon: 20, alt: 30, vel: 40, cog: 50, fixType: 6, satellitesVisible: 255, yaw: 36000 }),
  frame(fc, common.GpsStatus, { satellitesVisible: 9, satellitePrn: [1, 2, 3], satelliteSnr: [40, 41, 42] }),
  frame(fc, common.RawImu, { timeUsec: 42n, xacc: -1, yacc: 2, zacc: -981 }),
  frame(fc, common.Attitude, { timeBootMs: 60000, roll: 0.5, pitch: -0.25, yaw: 3.125, rollspeed: 0.01, pitchspeed: 0.02, yawspeed: 0.03 }),
  frame(fc, common.GlobalPositionInt, { timeBootMs: 61000, lat: 473977420, lon: 85455940, alt: 488120, relativeAlt: 12000, vx: -300, vy: 400, vz: 5, hdg: 27000 }),
  frame(fc, common.RcChannels, { timeBootMs: 1, chan1Raw: 1500, chan2Raw: 1500, chancount: 8, rssi: 200 }),
  frame(fc, common.VfrHud, { airspeed: 12.5, groundspeed: 11.75, alt: 488.0, climb: -1.5, heading: 270, throttle: 45 }),
  frame(gimbal, common.CommandLong, { _param1: 1, command: 520, targetSystem: 1, targetComponent: 1 }),
  frame(gimbal, common.SetPositionTargetGlobalInt, { latInt: 473977420, lonInt: 85455940, alt: 100, typeMask: 0xff8, targetSystem: 1, targetComponent: 1, coordinateFrame: 6 }),
  frame(new MavLinkProtocolV2(51, 68), common.RadioStatus, { rxerrors: 3, fixed: 1, rssi: 180, remrssi: 170, txbuf: 95, noise: 40, remnoise: 38 }),
  frame(server, common.LogRequestList, { start: 0, end: 0xffff, targetSystem: 1, targetComponent: 1 }),
  frame(fc, common.LogEntry, { timeUtc: 1700000000, size: 1048576, id: 3, numLogs: 7, lastLogNum: 9 }),
  frame(fc, common.LogEntry, { timeUtc: 0, size: 0, id: 0, numLogs: 0, lastLogNum: 0 }),
  frame(server, common.LogRequestEnd, { targetSystem: 1, targetComponent: 1 }),
  frame(fc, common.BatteryStatus, { currentConsumed: 1200, voltages: [4100, 4100, 4100, 65535], batteryRemaining: 80 }),
  frame(fc, standard.AutopilotVersion, { capabilities: 0xffffn, uid: 0x0102030405060708n, flightSwVersion: 0x040502ff, boardVersion: 9, vendorId: 0x1209, productId: 0x5741 }),
  frame(fc, common.StatusText, { severity: 6, text: 'PreArm: Gyros not calibrated' }),
  frame(fc, common.StatusText, { severity: 2, text: 'x'.repeat(50) }),
  frame(fc, common.StatusText, { severity: 4, text: 'chunked', id: 7, chunkSeq: 1 }),
  frame(gimbal, common.GimbalManagerSetAttitude, { flags: 12, q: [1, 0, 0, 0], angularVelocityX: 0.5, targetSystem: 1, targetComponent: 154, gimbalDeviceId: 1 }),
  frame(fcSigned, minimal.Heartbeat, { customMode: 3, type: 2, autopilot: 3, baseMode: 0x80, systemStatus: 4, mavlinkVersion: 3 }, { sign: true }),
];

// The six ids the server sends, as the server: system 255, component 190.
const sent = [
  frame(server, common.CommandLong, { _param1: 1, command: 520, targetSystem: 1, targetComponent: 0, confirmation: 0 }, { seq: 0 }),
  frame(server, common.CommandLong, { _param1: 1.5, _param2: -2, _param7: 7.25, command: 400, targetSystem: 3, targetComponent: 1, confirmation: 2 }, { seq: 255 }),
  frame(server, common.SetPositionTargetGlobalInt, { timeBootMs: 5, latInt: -337000000, lonInt: 1512000000, alt: 50.5, yaw: 1.5, typeMask: 0x9f8, targetSystem: 1, targetComponent: 1, coordinateFrame: 5 }, { seq: 17 }),
  frame(server, common.RadioStatus, { rxerrors: 1, fixed: 2, rssi: 3, remrssi: 4, txbuf: 5, noise: 6, remnoise: 7 }, { seq: 18 }),
  frame(server, common.LogRequestList, { start: 0, end: 0xffff, targetSystem: 1, targetComponent: 1 }, { seq: 19 }),
  frame(server, common.LogRequestList, { start: 0, end: 0xffff, targetSystem: 0, targetComponent: 0 }, { seq: 20 }),
  frame(server, common.LogEntry, { timeUtc: 1700000000, size: 4096, id: 1, numLogs: 1, lastLogNum: 1 }, { seq: 21 }),
  frame(server, common.LogRequestEnd, { targetSystem: 1, targetComponent: 1 }, { seq: 22 }),
  frame(server, common.LogRequestEnd, { targetSystem: 1, targetComponent: 0 }, { seq: 200 }),
];

// MAVLink 1 traffic, which the splitter passes on and the parser ignores.
const v1 = [
  frame(fcV1, minimal.Heartbeat, { customMode: 5, type: 2, autopilot: 3, baseMode: 0x81, systemStatus: 4, mavlinkVersion: 3 }),
  frame(fcV1, common.Attitude, { timeBootMs: 1000, roll: 0.1, pitch: 0.2, yaw: 0.3 }),
  frame(fcV1, common.StatusText, { severity: 6, text: 'v1 text' }),
];

const out = { generator: 'node-mavlink 2.3.0, mavlink-mappings 1.0.21-20250824-1', received, sent, v1 };
fs.writeFileSync(path.join(__dirname, 'golden_frames.json'), JSON.stringify(out, null, 1) + '\n');
