"""Record and replay through the live rig: a session of two instruments, recorded as JSON Lines,
replays clean against the same build and names the first difference against a build whose
reply text changed."""

import json
import os
import shutil
import tempfile
import unittest

from master import PLUGIN, Port, command, line_path, open_line, run_host, start
COMMANDS = [b"RTV1\r\n", b"RTI1\r\n", b"RTS1\r\n", b"RPV1\r\n", b"RAM1\r\n", b"ERR1\r\n",
            b"SET1 42.5\r\n", b"RTS1\r\n", b"STR1\r\n", b"RFV1\r\n", b"STP1\r\n", b"XX\r\n"]


# How plant time moves between the commands: advances of the virtual clock, or the real clock
# at speed, paused, resumed and sped up.
SESSIONS = {
    "virtual": (["--clock", "virtual"], ["advance 1s"]),
    "at speed": (["--speed", "100"], ["pause", "resume", "speed 500", "speed 100"]),
}


def record_session(folder, session="virtual"):
    """Two instruments, each driven through every command; an operator edit between."""
    clock, paces = SESSIONS[session]
    recording = os.path.join(folder, "session.jsonl")
    with start(*clock, "--record", recording, instruments=["a", "b"], still=False) as host:
        paths = {name: line_path(host, name) for name in ("a", "b")}
        ports = [Port(paths["a"]), Port(paths["b"])]
        command(host, "@b word 6=77")
        for i, line in enumerate(COMMANDS):
            for port in ports:
                port.send(line)
                port.reply_ending(timeout=0.3)
            command(host, paces[i % len(paces)])
        command(host, "@a alarm 3 on")
        for port in ports:
            port.ask(b"RAM1\r\n")
            port.ask(b"RFV1\r\n")
            port.close()
        host.stop()
    return recording


class RecordAndReplay(unittest.TestCase):
    def test_a_recording_replays_against_the_same_build(self):
        for session, (_, paces) in SESSIONS.items():
            with self.subTest(session), tempfile.TemporaryDirectory() as folder:
                recording = record_session(folder, session)
                with open(recording) as f:
                    events = [json.loads(line) for line in f]
                kinds = {event["kind"] for event in events}
                self.assertTrue({"start", "chunk", "reply", "image", "plant", "control", "sent"} <= kinds)
                self.assertEqual({e["instrument"] for e in events if e["kind"] == "start"}, {"a", "b"})
                # The clock's commands are the rig's, recorded once each where plant time moved.
                rig_commands = [e["command"] for e in events
                                if e["kind"] == "control" and e["instrument"] == ""]
                self.assertEqual(set(rig_commands), set(paces))
                plant_times = [e["plant_us"] for e in events]
                self.assertEqual(plant_times, sorted(plant_times))
                status, out, err = run_host("replay", recording, "--plugin", PLUGIN)
                self.assertEqual(status, 0, out + err)
                self.assertIn("matched", out)

    def test_a_chosen_reply_reaches_the_master_byte_for_byte_and_replays(self):
        chosen = b"\x00\xff+99.9 C$\r\n"
        with tempfile.TemporaryDirectory() as folder:
            recording = os.path.join(folder, "reply.jsonl")
            with start("--record", recording) as host:
                port = open_line(host)
                self.assertEqual(command(host, r"fault reply \x00\xFF+99.9\x20C$\r\n 2"), "ok")
                self.assertEqual(port.ask(b"RTV1\r\n"), chosen)
                self.assertEqual(port.ask(b"SET1 30.0\r\n"), chosen)
                self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
                port.close()
                host.stop()
            with open(recording) as f:
                events = [json.loads(line) for line in f]
            # The plug-in answered as always, its image too; what went out was the chosen bytes.
            self.assertEqual([e["bytes"] for e in events if e["kind"] == "reply"],
                             ["+25.3 C$\r\n", "$\r\n", "+25.3 C$\r\n"])
            self.assertEqual([e["bytes"].encode("latin-1") for e in events if e["kind"] == "sent"],
                             [chosen, chosen, b"+25.3 C$\r\n"])
            self.assertIn({"word": 20, "value": 300},
                          [c for e in events if e["kind"] == "image" for c in e["changes"]])
            self.assertEqual([e["text"] for e in events if e["kind"] == "fault"],
                             ['reply "\\x00\\xFF+99.9 C$\\r\\n" (1 left)',
                              'reply "\\x00\\xFF+99.9 C$\\r\\n" (0 left)'])
            status, out, err = run_host("replay", recording, "--plugin", PLUGIN)
            self.assertEqual(status, 0, out + err)
            self.assertIn("matched", out)

    @unittest.skipIf(PLUGIN.endswith(".dll"), "the DLL builds that reply text in code, not as a string")
    def test_a_changed_reply_is_named(self):
        for session in SESSIONS:
            with self.subTest(session), tempfile.TemporaryDirectory() as folder:
                self.expect_the_changed_reply_named(folder, session)

    def expect_the_changed_reply_named(self, folder, session):
        recording = record_session(folder, session)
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
