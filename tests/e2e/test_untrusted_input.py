"""tesmora-host against what a user can write that would freeze it or break its files, through
its real boundaries: scenarios whose reactions storm, bytes that are not UTF-8 at every way in,
names that would forge its output, two outputs on one file, files that are not regular files.
Each is refused at once with one line, or bounded, and the rig serves its lines and stops on
SIGINT whatever a scenario says."""

import os
import signal
import tempfile
import unittest

from master import ControlClient, command, open_line, run_host, start


def write_file(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "wb" if isinstance(text, bytes) else "w") as f:
        f.write(text)
    return path


# Reactions that would run without end: one again at every tick, and two that undo each
# other at once, at the fastest tick a plant takes.
STORM = """plant: {tick: 1ms}
timeline:
  - {when: online, every: 1ms, fault: drop 0}
  - {when: alarm 1 off, every: 1ms, alarm: {input: 1, state: on}}
  - {when: alarm 1 on, every: 1ms, alarm: {input: 1, state: off}}
"""


class ReactionStorms(unittest.TestCase):
    """A reaction fires at most once a tick and the rig catches up a slice at a time, so that
    on either clock the line and the control socket are served and SIGINT stops it."""

    def test_an_every_shorter_than_the_tick_is_refused_as_the_file_is_read(self):
        with tempfile.TemporaryDirectory() as folder:
            storm = write_file(folder, "storm.yaml",
                               "timeline: [{when: online, every: 1us, fault: drop 0}]\n")
            status, _, err = run_host("--pty", "--scenario", storm)
            self.assertEqual(status, 2)
            self.assertEqual(err, "tesmora-host: %s:1:34: timeline[0].every: must be at least "
                             "the plant's tick, 100ms, got \"1us\"\n" % storm)

    def served_then_stopped(self, host, control, send_first=None):
        client = ControlClient(control)
        self.addCleanup(client.close)
        if send_first:
            client.send(send_first)  # its answer is not awaited
        reply = open_line(host).ask(b"RTV1\r\n", timeout=30)
        self.assertTrue(reply.endswith(b"$\r\n"), reply)
        return client

    def test_the_real_clock_at_speed_serves_and_stops(self):
        for still in (False, True):
            with self.subTest(plant=not still), tempfile.TemporaryDirectory() as folder:
                storm = write_file(folder, "storm.yaml", STORM)
                control = os.path.join(folder, "rig.sock")
                host = start("--scenario", storm, "--speed", "1000",
                             "--record", os.path.join(folder, "storm.jsonl"),
                             control=control, still=still)
                try:
                    self.served_then_stopped(host, control)
                finally:
                    host.stop(signal.SIGINT)  # a RigError if it does not stop in time

    def test_the_virtual_clock_serves_during_an_advance_and_stops_in_one(self):
        for still in (False, True):
            with self.subTest(plant=not still), tempfile.TemporaryDirectory() as folder:
                storm = write_file(folder, "storm.yaml", STORM)
                control = os.path.join(folder, "rig.sock")
                host = start("--scenario", storm, "--clock", "virtual", control=control,
                             still=still)
                try:
                    # The reactions count towards the advance's bound.
                    self.assertTrue(command(host, "advance 10000h").startswith(
                        "error: advance would run more than 200000 plant ticks"))
                    self.assertEqual(command(host, "advance 1s", timeout=30), "ok")
                    client = self.served_then_stopped(
                        host, control, b'{"command": "advance 40s", "id": 1}\n')
                    self.assertEqual(client.command("word 3=7"), "ok")
                    client.send(b'{"command": "advance 40s", "id": 2}\n')
                finally:
                    host.stop(signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
