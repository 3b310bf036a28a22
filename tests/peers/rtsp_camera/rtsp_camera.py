#!/usr/bin/python3
"""A local RTSP IP camera for the pipeline tests: GStreamer's own RTSP server on 127.0.0.1 at
a port the system picks, serving a test pattern as H.264 or H.265 at rtsp://127.0.0.1:<port>/cam.

usage: rtsp_camera.py PORT_FILE [h264|h265] [USER:PASSWORD]
The chosen port is written to PORT_FILE (whole, by a rename) once the server listens. With
USER:PASSWORD the camera asks for basic authentication and serves only that account."""
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

# The H.264 camera sends four slices a picture, as many IP cameras do.
ENCODERS = {
    "h264": "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 threads=4 sliced-threads=true ! "
    "rtph264pay name=pay0 pt=96",
    "h265": "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! rtph265pay name=pay0 pt=96",
}


def main():
    port_file = sys.argv[1]
    codec = sys.argv[2] if len(sys.argv) > 2 else "h264"
    account = sys.argv[3] if len(sys.argv) > 3 else None
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! " + ENCODERS[codec] + " )"
    )
    factory.set_shared(True)
    if account:
        user, password = account.split(":", 1)
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", user)
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role(user, "media.factory.access", True)
        permissions.add_permission_for_role(user, "media.factory.construct", True)
        factory.set_permissions(permissions)
    server.get_mount_points().add_factory("/cam", factory)
    server.attach(None)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.get_bound_port()))
    os.rename(port_file + ".tmp", port_file)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
