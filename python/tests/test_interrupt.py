"""Long calls leave the interpreter free and stop on Ctrl-C."""
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import tripletsim

LONG_POWDER = "tripletsim.powder(orientations=1000000, threads=2)"


# A sweep of some two million fields takes many seconds.
LONG_PAIR = "tripletsim.pair(distance=8, step=0.0025)"


@pytest.mark.parametrize("call", [LONG_POWDER, LONG_PAIR], ids=["powder", "pair"])
def test_ctrl_c_stops_a_long_calculation(call):
    script = ("import sys, time, tripletsim\n"
              "print('started', flush=True)\n"
              "begun = time.monotonic()\n"
              "try:\n"
              f"    {call}\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted after %.2f s' % (time.monotonic() - begun), flush=True)\n"
              "    raise\n")
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=os.environ.copy())
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        signalled = time.monotonic()
        out, err = child.communicate(timeout=5)
        # From the signal to the child's exit, so that a busy machine's slow
        # start of the calculation does not count.
        seconds = time.monotonic() - signalled
    finally:
        child.kill()
    assert child.returncode != 0
    assert "KeyboardInterrupt" in err
    assert "interrupted after" in out, out
    assert seconds < 2.0, out


def test_other_threads_run_while_a_powder_is_computed():
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        tripletsim.powder(orientations=20000, threads=2)
    finally:
        done.set()
        counter.join()
    assert len(ticks) > 20
