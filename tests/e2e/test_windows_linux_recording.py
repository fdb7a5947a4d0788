"""One seeded session on the virtual clock, recorded by tesmora-host.exe under wine and by the
Linux build: the same recording, line for line and byte for byte, once what differs by nature
is set aside (the real-time stamps, the plug-in's path and the master's loopback port), but
for the plant's figures where the two C libraries' exp, expm1 and log1p differ in a last bit:
those within a relative 1e-12, every reply, register word and other figure the same."""

import json
import math
import os
import re
import socket
import tempfile
import unittest

from master import RUNNER, tesmora_rig

WINDOWS_HOST = os.environ["TESMORA_HOST"]
LINUX_HOST = os.environ.get("TESMORA_LINUX_HOST", "")
SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig", "fixtures",
                        "warm-up-with-alarm.yaml")
# Real time, and where the plug-in was: not the session's.
SET_ASIDE = ("us", "turnaround_us", "plugin")

LINE_COMMANDS = [b"RTV1\r\n", b"RTI1\r\n", b"RPV1\r\n", b"RAM1\r\n", b"RFV1\r\n", b"RTS1\r\n"]
# Between the rounds of line commands: the plant's exponentials at many lengths of step, an
# operator's edits, the timeline's alarm, and a line fault drawing on the seeded random numbers.
CONTROL_COMMANDS = ["advance 7s", "word 21=650", "advance 1m", "word 21=420",
                    "advance until internal > 40 within 2h", "word 21=777", "fault corrupt 3",
                    "advance 13m", "stop", "advance 41s", "start", "alarm 2 on", "advance 97s",
                    "word 21=-125", "advance 3h", "word 21=333"]


def record(host, runner, folder):
    """The session's recording, made by `host` run by `runner`."""
    recording = os.path.join(folder, "session.jsonl")
    with tesmora_rig.start({"unit": {"tcp": True}}, clock="virtual", host=host, runner=runner,
                           scenario=SCENARIO,
                           extra_args=["--seed", "7", "--record", recording]) as rig:
        address, port = rig.port("unit").rsplit("/", 1)[1].rsplit(":", 1)
        with socket.create_connection((address, int(port)), timeout=30) as line:
            for command in ["start", *CONTROL_COMMANDS]:
                rig.control(command)
                for chunk in LINE_COMMANDS:
                    line.sendall(chunk)
                    reply = b""
                    while not reply.endswith(b"\r\n"):
                        reply += line.recv(256)
        rig.stop()
    with open(recording, "rb") as file:
        return file.read()


def comparable(recorded):
    """Each line's event without what is set aside, as the rig wrote it otherwise."""
    lines = []
    for line in recorded.split(b"\n")[:-1]:
        event = json.loads(line)
        for key in SET_ASIDE:
            event.pop(key, None)
        lines.append(re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", json.dumps(event)))
    return lines


class TheSameRecording(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(LINUX_HOST, os.X_OK):
            raise unittest.SkipTest(f"no Linux tesmora-host at {LINUX_HOST!r}: build the "
                                    "default preset first")

    def test_a_seeded_session_records_the_same_bytes_under_wine_and_on_linux(self):
        with tempfile.TemporaryDirectory() as windows, tempfile.TemporaryDirectory() as linux:
            made_here = record(WINDOWS_HOST, RUNNER, windows)
            made_on_linux = record(LINUX_HOST, [], linux)
        self.assertNotIn(b"\r", made_here)
        here, there = comparable(made_here), comparable(made_on_linux)
        self.assertGreater(len(there), 100)
        self.assertEqual(len(here), len(there))
        differ = [(n, a, b) for n, (a, b) in enumerate(zip(here, there), 1) if a != b]
        for number, mine, theirs in differ:
            mine, theirs = json.loads(mine), json.loads(theirs)
            self.assertEqual(mine["kind"], "plant", f"line {number}")
            self.assertEqual(mine.keys(), theirs.keys(), f"line {number}")
            for key, value in mine.items():
                close = (isinstance(value, float) and
                         math.isclose(value, theirs[key], rel_tol=1e-12, abs_tol=0))
                self.assertTrue(close or value == theirs[key], f"line {number}: {key}")


if __name__ == "__main__":
    unittest.main()
