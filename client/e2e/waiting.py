"""Bounded waits on observable state for the end-to-end scripts: nothing here sleeps a fixed
time and carries on; every wait ends as soon as its condition holds, or fails at its deadline."""
import time


def wait_until(condition, seconds, interval=0.2):
    """Asks condition() until it returns something true (which is returned) or `seconds` pass
    (then the last answer, false, is returned). It is asked once more at the deadline."""
    deadline = time.monotonic() + seconds
    while True:
        got = condition()
        if got or time.monotonic() >= deadline:
            return got
        time.sleep(min(interval, max(0.0, deadline - time.monotonic())))
