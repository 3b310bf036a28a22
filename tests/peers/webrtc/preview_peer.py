#!/usr/bin/env python3
"""A browser for the WebRTC preview tests, on aiortc: offers to receive one video track, takes
the server's answer and counts the frames it decodes.

Exchange through files in a directory the test names:
  offer.sdp     written by the peer
  answer.sdp    written by the test (the peer waits for it)
  result.json   written by the peer at the end: frames decoded, their size, seconds from the
                answer and from the offer to the first frame, from the offer to the connection
                (ICE and DTLS done), and what it saw on the wire (see Wire)
With --offer-only the peer writes its offer and leaves.
"""
import argparse
import asyncio
import json
import os
import time

import aioice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.rtcrtpreceiver import RTCRtpReceiver


def seconds_between(start, end):
    return None if start is None or end is None else end - start


class Wire:
    """Times and RTP marker bits as this peer sees them, from hooks on aioice and aiortc.

    check_at:          our first ICE check that nominates (USE-CANDIDATE)
    client_hello_at:   our first DTLS ClientHello sent
    server_hello_at:   the first datagram holding a DTLS ServerHello received
    early_markers:     RTP packets with the marker bit set that a packet of the same timestamp
                       follows, i.e. markers before the end of an access unit
    """

    HANDSHAKE = 22
    CLIENT_HELLO = 1
    SERVER_HELLO = 2

    def __init__(self):
        self.check_at = None
        self.client_hello_at = None
        self.server_hello_at = None
        self.rtp = {}  # timestamp -> [(unwrapped sequence number, marker)]
        self.last_sequence = None

    @classmethod
    def handshake_types(cls, datagram):
        """Handshake message types of the DTLS records in one datagram."""
        types = []
        at = 0
        while at + 13 < len(datagram):
            length = int.from_bytes(datagram[at + 11 : at + 13], "big")
            if datagram[at] == cls.HANDSHAKE and length > 0:
                types.append(datagram[at + 13])
            at += 13 + length
        return types

    def on_rtp(self, packet):
        # Sequence numbers unwrapped around the previous one, so order survives a wrap.
        sequence = packet.sequence_number
        if self.last_sequence is not None:
            sequence = self.last_sequence + ((packet.sequence_number - self.last_sequence) + 0x8000) % 0x10000 - 0x8000
        self.last_sequence = sequence
        self.rtp.setdefault(packet.timestamp, []).append((sequence, packet.marker))

    def early_markers(self):
        count = 0
        for packets in self.rtp.values():
            last = max(sequence for sequence, _ in packets)
            count += sum(1 for sequence, marker in packets if marker and sequence != last)
        return count

    def install(self):
        wire = self
        build_request = aioice.Connection.build_request
        send = aioice.Connection.send
        recv = aioice.Connection.recv
        handle_rtp = RTCRtpReceiver._handle_rtp_packet

        def hooked_build_request(connection, pair, nominate):
            if nominate and wire.check_at is None:
                wire.check_at = time.monotonic()
            return build_request(connection, pair, nominate)

        async def hooked_send(connection, data):
            if wire.client_hello_at is None and wire.CLIENT_HELLO in wire.handshake_types(data):
                wire.client_hello_at = time.monotonic()
            await send(connection, data)

        async def hooked_recv(connection):
            data = await recv(connection)
            if wire.server_hello_at is None and wire.SERVER_HELLO in wire.handshake_types(data):
                wire.server_hello_at = time.monotonic()
            return data

        async def hooked_handle_rtp(receiver, packet, arrival_time_ms):
            wire.on_rtp(packet)
            await handle_rtp(receiver, packet, arrival_time_ms=arrival_time_ms)

        aioice.Connection.build_request = hooked_build_request
        aioice.Connection.send = hooked_send
        aioice.Connection.recv = hooked_recv
        RTCRtpReceiver._handle_rtp_packet = hooked_handle_rtp


async def wait_for_file(path, limit):
    deadline = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return None
        await asyncio.sleep(0.02)
    with open(path) as f:
        return f.read()


def write_atomically(path, text):
    with open(path + ".new", "w") as f:
        f.write(text)
    os.rename(path + ".new", path)


async def run(args):
    wire = Wire()
    wire.install()
    pc = RTCPeerConnection()
    connected_at = None

    @pc.on("connectionstatechange")
    def on_state():
        nonlocal connected_at
        if pc.connectionState == "connected" and connected_at is None:
            connected_at = time.monotonic()

    pc.addTransceiver("video", direction="recvonly")
    frames = 0
    size = None
    first_frame_at = None
    enough = asyncio.Event()

    @pc.on("track")
    def on_track(track):
        async def read():
            nonlocal frames, size, first_frame_at
            while True:
                try:
                    frame = await track.recv()
                except Exception:
                    return
                frames += 1
                size = [frame.width, frame.height]
                if first_frame_at is None:
                    first_frame_at = time.monotonic()
                if frames >= args.frames:
                    enough.set()

        asyncio.ensure_future(read())

    await pc.setLocalDescription(await pc.createOffer())
    write_atomically(os.path.join(args.dir, "offer.sdp"), pc.localDescription.sdp)
    offered_at = time.monotonic()
    if args.offer_only:
        await pc.close()
        return

    answer = await wait_for_file(os.path.join(args.dir, "answer.sdp"), args.seconds)
    result = {"frames": 0, "size": None, "first_frame_after": None}
    if answer is not None:
        answered_at = time.monotonic()
        await pc.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))
        try:
            await asyncio.wait_for(enough.wait(), args.seconds)
        except asyncio.TimeoutError:
            pass
        result = {
            "frames": frames,
            "size": size,
            "first_frame_after": seconds_between(answered_at, first_frame_at),
            "first_frame_after_offer": seconds_between(offered_at, first_frame_at),
            "connected_after_offer": seconds_between(offered_at, connected_at),
            "client_hello_after_check": seconds_between(wire.check_at, wire.client_hello_at),
            "server_hello_after_client_hello": seconds_between(wire.client_hello_at, wire.server_hello_at),
            "early_markers": wire.early_markers(),
        }
    write_atomically(os.path.join(args.dir, "result.json"), json.dumps(result))
    if answer is not None and args.hold:
        await wait_for_file(os.path.join(args.dir, "release"), args.hold)
    await pc.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--frames", type=int, default=30)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--offer-only", action="store_true")
    parser.add_argument("--hold", type=float, default=0, help="after the result, stay connected until <dir>/release appears (at most this long)")
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
