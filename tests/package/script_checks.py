"""What the package's test scripts share: a condition that must hold, one that must come to hold
before a deadline, and one JSON request to the server."""
import json
import time
import urllib.error
import urllib.request

# Requests never go through a proxy: the server is on loopback.
HTTP = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_for(condition, deadline_s, message):
    until = time.monotonic() + deadline_s
    while time.monotonic() < until:
        if condition():
            return
        time.sleep(0.1)
    check(False, message)


def api_call(url, method, body=None, token=None, timeout=60):
    """The status and body bytes of one request, with a JSON body and a bearer token when given."""
    request = urllib.request.Request(url, method=method)
    if body is not None:
        request.data = json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", f"Bearer {token}")
    try:
        with HTTP.open(request, timeout=timeout) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.read()
