"""tesmora-host against what a user can write that would freeze it or break its files, through
its real boundaries: scenarios whose reactions storm, bytes that are not UTF-8 at every way in,
names that would forge its output, two outputs on one file, files that are not regular files.
Each is refused at once with one line, or bounded, and the rig serves its lines and stops on
SIGINT whatever a scenario says."""

import json
import os
import signal
import subprocess
import tempfile
import unittest

from master import (DASHBOARD, HOST, ON_COM_PORTS, ControlClient, Dashboard, command, open_line,
                    run_host, start)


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
        # SIGINT by default (Ctrl+Break on Windows), and SIGTERM.
        stops = [(False, None), (True, None)]
        if not ON_COM_PORTS:
            stops.append((False, signal.SIGTERM))
        for still, stop in stops:
            with self.subTest(plant=not still, signal=stop), \
                    tempfile.TemporaryDirectory() as folder:
                storm = write_file(folder, "storm.yaml", STORM)
                control = os.path.join(folder, "rig.sock")
                host = start("--scenario", storm, "--speed", "1000",
                             "--record", os.path.join(folder, "storm.jsonl"),
                             control=control, still=still)
                try:
                    self.served_then_stopped(host, control)
                finally:
                    host.stop(stop)  # a RigError if it does not stop in time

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
                    host.stop()


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().splitlines()


def text_of(path):
    with open(path) as f:
        return f.read()


class BytesThatAreNotUtf8(unittest.TestCase):
    """Refused at every way in with one message, or written escaped: the rig's recording stays
    JSON that replay takes."""

    def test_a_control_line_is_refused_and_the_recording_replays(self):
        with tempfile.TemporaryDirectory() as folder:
            recording = os.path.join(folder, "session.jsonl")
            control = os.path.join(folder, "rig.sock")
            with start("--record", recording, control=control) as host:
                port = open_line(host)
                client = ControlClient(control)
                self.addCleanup(client.close)
                for line, refused in [(b"fault reply caf\xe9", "error: not UTF-8 at byte 15"),
                                      (b"@x\xff start", "error: not UTF-8 at byte 2")]:
                    client.send(line + b"\n")
                    self.assertEqual(client.status()[-1], refused)
                # Its escapes still give any byte on the line.
                self.assertEqual(command(host, "fault reply caf\\xE9\\r\\n 1"), "ok")
                self.assertEqual(port.ask(b"RTV1\r\n"), b"caf\xe9\r\n")
                self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
            for line in lines_of(recording):
                line.decode("utf-8")  # a UnicodeDecodeError if not
                json.loads(line)
            commands = [json.loads(line).get("command") for line in lines_of(recording)]
            self.assertIn("fault reply caf\\xE9\\r\\n 1", commands)  # as it was typed
            done = subprocess.run([HOST, "replay", recording], capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)

    @unittest.skipIf(ON_COM_PORTS, "Windows takes its command line as UTF-16")
    def test_option_values_and_files_are_refused_with_the_byte(self):
        with tempfile.TemporaryDirectory() as folder:
            scenario = write_file(folder, "latin1.yaml", b"timeline: [{at: 1s, do: caf\xe9}]\n")
            rig = write_file(folder, "rig.yaml", b"instruments:\n  caf\xe9: {}\n")
            cases = [
                ([b"--pty", b"--record", b"caf\xe9.jsonl"], "--record: not UTF-8 at byte 3"),
                ([b"--instrument", b"x\xff"], "--instrument: not UTF-8 at byte 1"),
                ([b"--pty", b"--scenario", scenario.encode()], scenario + ": not UTF-8 at byte 27"),
                ([b"--rig", rig.encode()], rig + ": not UTF-8 at byte 18"),
            ]
            for arguments, message in cases:
                with self.subTest(message):
                    done = subprocess.run([HOST.encode(), *arguments], capture_output=True,
                                          timeout=10)
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stderr.decode().splitlines()[0],
                                     "tesmora-host: " + message)


    @unittest.skipUnless(DASHBOARD, "built without the dashboard")
    def test_the_dashboards_answers_are_utf8_whatever_a_request_gave(self):
        with start("--http", "0") as host:
            dashboard = Dashboard(host)
            for path in ["/api/history?instrument=%FF%FE", "/api/history?instrument=x&window=%C0"]:
                with self.subTest(path=path):
                    head, body = dashboard.response(dashboard.request("GET", path))
                    self.assertIn(b" 400 ", head.split(b"\r\n")[0] + b" ")
                    answer = json.loads(body.decode("utf-8"))
                    self.assertFalse(answer["ok"])


class NamesThatWouldForgeOutput(unittest.TestCase):
    def test_a_name_with_a_control_character_is_refused_on_one_line(self):
        for name, quoted in [("nl\nserving\tfake", r'"nl\nserving\tfake"'),
                             ("esc\x1b[2J", r'"esc\x1B[2J"'), ("del\x7f", r'"del\x7F"'),
                             ("c1\x9b", r'"c1\xC2\x9B"')]:
            with self.subTest(name=name):
                status, out, err = run_host("--instrument", name)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err.splitlines()[0],
                                 "tesmora-host: --instrument needs a name with no space, @, =, "
                                 "comma or control character, not " + quoted)


@unittest.skipIf(ON_COM_PORTS, "the paths are wine's")
class OneOutputOneFile(unittest.TestCase):
    def test_a_recording_on_a_log_or_on_the_rig_file_is_refused_at_start(self):
        with tempfile.TemporaryDirectory() as folder:
            same = os.path.join(folder, "same.log")
            both = write_file(folder, "both.yaml",
                              "record: %s\ninstruments:\n  a: {log: %s}\n" % (same, same))
            own = os.path.join(folder, "self.yaml")
            write_file(folder, "self.yaml", "record: %s\npty: on\n" % own)
            for rig, message in [
                    (both, "--record and log= of a name one file, %s: give each its own" % same),
                    (own, "--rig and --record name one file, %s: give each its own" % own)]:
                with self.subTest(rig=os.path.basename(rig)):
                    before = text_of(rig)
                    status, _, err = run_host("--rig", rig)
                    self.assertEqual(status, 2)
                    self.assertEqual(err.splitlines()[0], "tesmora-host: " + message)
                    self.assertEqual(text_of(rig), before)
                    self.assertFalse(os.path.exists(same))


@unittest.skipIf(ON_COM_PORTS, "FIFOs and /dev are POSIX")
class FilesThatAreNotRegularFiles(unittest.TestCase):
    def test_a_fifo_a_device_or_a_folder_is_refused_at_once(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)  # nobody writes it: reading it would wait for ever
            for option, path in [("--rig", fifo), ("--scenario", fifo), ("--rig", "/dev/zero"),
                                 ("--scenario", folder)]:
                with self.subTest(option=option, path=path):
                    status, _, err = run_host("--pty", option, path)
                    self.assertEqual(status, 2)
                    what = "a rig file" if option == "--rig" else "a scenario"
                    self.assertEqual(err.splitlines()[0], "tesmora-host: %s: not a regular file: "
                                     "not %s" % (path, what))


@unittest.skipIf(ON_COM_PORTS, "a COM port's link is the null-modem pair's, which stays")
class UnplugLeavesOthersFiles(unittest.TestCase):
    def test_a_file_put_at_the_link_while_unplugged_stays(self):
        with tempfile.TemporaryDirectory() as folder:
            link = os.path.join(folder, "ttyTESMORA")
            with start(instruments={"unit": {"link": link}}) as host:
                self.assertEqual(command(host, "fault unplug 1h"), "ok")
                self.assertFalse(os.path.lexists(link))
                write_file(folder, "ttyTESMORA", "the user's own\n")
                self.assertEqual(command(host, "fault clear"), "ok")
                self.assertIn("port: ", host.console("show")[-2])
                self.assertEqual(text_of(link), "the user's own\n")
                self.assertIn("cannot make the link %s: File exists" % link, host.stderr)


if __name__ == "__main__":
    unittest.main()
