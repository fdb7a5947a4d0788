"""Record and replay through the live rig: a session of two instruments, recorded as JSON Lines,
replays clean against the same build and names the first difference against a build whose
reply text changed."""

import json
import os
import shutil
import tempfile
import unittest

from master import PLUGIN, Host, Port, run_host
COMMANDS = [b"RTV1\r\n", b"RTI1\r\n", b"RTS1\r\n", b"RPV1\r\n", b"RAM1\r\n", b"ERR1\r\n",
            b"SET1 42.5\r\n", b"RTS1\r\n", b"STR1\r\n", b"RFV1\r\n", b"STP1\r\n", b"XX\r\n"]


def record_session(folder):
    """Two instruments, each driven through every command; an operator edit between."""
    recording = os.path.join(folder, "session.jsonl")
    with Host("--instrument", "a", "--instrument", "b", "--clock", "virtual", "--quiet",
              "--record", recording, rig=True, still=False) as host:
        paths = host.wait_serving("a", "b")
        ports = [Port(paths["a"]), Port(paths["b"])]
        host.command("@b word 6=77")
        for line in COMMANDS:
            for port in ports:
                port.send(line)
                port.reply_ending(timeout=0.3)
            host.command("advance 1s")
        host.command("@a alarm 3 on")
        for port in ports:
            port.ask(b"RAM1\r\n")
            port.ask(b"RFV1\r\n")
            port.close()
        status, _, err = host.stop()
        assert status == 0, err
    return recording


class RecordAndReplay(unittest.TestCase):
    def test_a_recording_replays_against_the_same_build(self):
        with tempfile.TemporaryDirectory() as folder:
            recording = record_session(folder)
            with open(recording) as f:
                events = [json.loads(line) for line in f]
            kinds = {event["kind"] for event in events}
            self.assertTrue({"start", "chunk", "reply", "image", "plant", "control", "sent"} <= kinds)
            self.assertEqual({e["instrument"] for e in events if e["kind"] == "start"}, {"a", "b"})
            status, out, err = run_host("replay", recording, "--plugin", PLUGIN)
            self.assertEqual(status, 0, out + err)
            self.assertIn("matched", out)

    @unittest.skipIf(PLUGIN.endswith(".dll"), "the DLL builds that reply text in code, not as a string")
    def test_a_changed_reply_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            recording = record_session(folder)
            changed = os.path.join(folder, os.path.basename(PLUGIN))
            with open(PLUGIN, "rb") as f:
                library = f.read()
            self.assertIn(b" L/min$", library)
            with open(changed, "wb") as f:
                f.write(library.replace(b" L/min$", b" l/min$"))
            status, out, _ = run_host("replay", recording, "--plugin", changed)
            self.assertEqual(status, 1, out)
            self.assertIn('reply to "RFV1\\r\\n" differs', out)
            self.assertIn("l/min", out)

    def test_shipped_recordings_still_replay(self):
        folder = os.path.join(os.path.dirname(__file__), "..", "recordings")
        for name in sorted(os.listdir(folder)):
            with self.subTest(name):
                status, out, err = run_host("replay", os.path.join(folder, name), "--plugin", PLUGIN)
                self.assertEqual(status, 0, out + err)


if __name__ == "__main__":
    unittest.main()
