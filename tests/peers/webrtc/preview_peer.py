#!/usr/bin/env python3
"""A browser for the WebRTC preview tests, on aiortc: offers to receive one video track, takes
the server's answer and counts the frames it decodes.

Exchange through files in a directory the test names:
  offer.sdp     written by the peer
  answer.sdp    written by the test (the peer waits for it)
  result.json   written by the peer at the end: frames decoded, their size, seconds from the
                answer to the first frame
With --offer-only the peer writes its offer and leaves.
"""
import argparse
import asyncio
import json
import os
import time

from aiortc import RTCPeerConnection, RTCSessionDescription


async def wait_for_file(path, limit):
    deadline = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return None
        await asyncio.sleep(0.02)
    await asyncio.sleep(0.05)  # the writer renames it into place; this is only a margin
    with open(path) as f:
        return f.read()


def write_atomically(path, text):
    with open(path + ".new", "w") as f:
        f.write(text)
    os.rename(path + ".new", path)


async def run(args):
    pc = RTCPeerConnection()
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
            "first_frame_after": None if first_frame_at is None else first_frame_at - answered_at,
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
