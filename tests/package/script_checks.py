"""The two assertions the package's test scripts share: a condition that must hold, and one that
must come to hold before a deadline."""
import time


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
