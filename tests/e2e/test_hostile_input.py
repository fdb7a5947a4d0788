"""tesmora-host under hostile input, through its real boundaries: oversized control commands
from every source, advances of any length, a stderr nobody reads, connections that never show
the dashboard's token, endless control lines, oversized scenarios, outputs that cannot be
written, a second rig on the same control socket, numbers a recording cannot hold, repeated
headers and descriptors run out. Each input is refused or bounded, and the instrument answers
RTV1 right after."""

import errno
import fcntl
import http.client
import json
import os
import re
import select
import signal
import socket
import tempfile
import time
import unittest

from master import (DASHBOARD, HOST, ON_COM_PORTS, ControlClient, Dashboard, RigError,
                    Tricklers, ask_and_leave, command, open_line, resident_kb, run_host, start)

SANITIZED = os.environ.get("TESMORA_SANITIZE", "0") == "1"
PLUGIN = os.path.join(os.path.dirname(HOST), "Tesmora_Slave.so")
DEMO_RTV1 = b"+25.3 C$\r\n"
A_TEMPERATURE = re.compile(rb"^[+-]\d\d\.\d C\$\r\n$")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def write_file(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class OversizedFaults(unittest.TestCase):
    """A fault whose size would stop the loop is refused from every source and changes
    nothing; the largest allowed one acts."""

    def assert_untouched(self, host, port):
        self.assertEqual(port.ask(b"RTV1\r\n"), DEMO_RTV1)
        self.assertIn("faults: none", host.console("show"))

    def test_garbage_beyond_its_bound_from_stdin_socket_and_dashboard(self):
        refusal = "error: expected fault garbage N, N from 0 to 4096"
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            extra = ("--http", "0") if DASHBOARD else ()
            with start(*extra, control=control) as host:
                port = open_line(host)
                client = ControlClient(control)
                sources = [("stdin", lambda line: command(host, line), refusal),
                           ("socket", client.command, refusal)]
                if DASHBOARD:
                    sources.append(("dashboard", Dashboard(host).control, 400))
                for name, send, refused in sources:
                    with self.subTest(name):
                        self.assertEqual(send("fault garbage 100000000000"), refused)
                        self.assert_untouched(host, port)
                client.close()

    def test_every_count_and_duration_bound(self):
        cases = [
            ("fault drop 1000001", "N from 0 to 1000000"),
            ("fault corrupt 1000001", "N from 0 to 1000000"),
            ("fault corrupt 99999999999999999999 cut", "N from 0 to 1000000"),
            ("fault split 65 1", "N from 1 to 64"),
            ("fault split 2 60001", "MS from 0 to 60000"),
            ("fault delay 60001", "from 0 to 60000"),
            ("fault delay 1 1e9", "from 0 to 60000"),
            ("fault stall 25h", "at most 24h"),
            ("fault unplug 1441m", "at most 24h"),
            ("word 2=1" + " " * 5000, "control line over 4096 bytes"),
        ]
        with start() as host:
            port = open_line(host)
            for line, reason in cases:
                with self.subTest(line[:40]):
                    answer = command(host, line)
                    self.assertTrue(answer.startswith("error: "), answer)
                    self.assertIn(reason, answer)
                    self.assert_untouched(host, port)

    def test_the_largest_garbage_goes_out_before_the_reply(self):
        with start() as host:
            port = open_line(host)
            self.assertEqual(command(host, "fault garbage 4096"), "ok")
            port.send(b"RTV1\r\n")
            received = port.read(4096 + len(DEMO_RTV1), timeout=5)
            self.assertEqual(len(received), 4096 + len(DEMO_RTV1))
            self.assertTrue(received.endswith(DEMO_RTV1))
            self.assert_untouched(host, port)

    def test_a_timeline_with_an_oversized_fault_is_refused_at_start(self):
        with tempfile.TemporaryDirectory() as folder:
            scenario = write_file(folder, "garbage.yaml",
                                  "timeline:\n  - {at: 1s, fault: garbage 100000000000}\n")
            status, _, err = run_host("--pty", "--scenario", scenario)
        self.assertEqual(status, 2, err)
        self.assertIn("garbage.yaml:2:", err)
        self.assertIn("N from 0 to 4096", err)


class LongAdvances(unittest.TestCase):
    """Advances of any allowed length cost bounded time on the loop; plant time never
    overflows."""

    def start(self, *extra):
        host = start("--clock", "virtual", "--word", "0=200", "--word", "2=200",
                     "--word", "21=800", *extra, still=False)
        self.addCleanup(host.__exit__)
        port = open_line(host)
        self.assertEqual(port.ask(b"STR1\r\n"), b"$\r\n")
        return host, port

    def plant_line(self, host):
        return next(line for line in host.console("show") if line.startswith("plant: "))

    def test_the_longest_advance_of_a_running_plant_is_answered_at_once(self):
        host, port = self.start()
        # Tick by tick, this would hold the loop for most of a minute.
        self.assertEqual(command(host, "advance 10000h", timeout=5), "ok")
        self.assertEqual(port.ask(b"RTV1\r\n"), b"+80.0 C$\r\n")
        self.assertIn("plant time 36000000.0 s", self.plant_line(host))

    def test_advances_past_the_bounds_are_refused_and_change_nothing(self):
        host, port = self.start()
        command(host, "advance 1s")
        before = self.plant_line(host)
        for line in ("advance 10001h", "advance 100000h", "advance 9200000000000000000us",
                     "advance 9200000000000000000us", "advance 99999999999999999999999h"):
            with self.subTest(line):
                answer = command(host, line)
                self.assertTrue(answer.startswith("error: expected advance DURATION"), answer)
                self.assertIn("at most 10000h", answer)
                self.assertEqual(self.plant_line(host), before)
                self.assertTrue(A_TEMPERATURE.match(port.ask(b"RTV1\r\n")))

    def test_plant_time_stops_at_a_century(self):
        host, port = self.start()
        answers = [command(host, "advance 10000h") for _ in range(88)]
        self.assertEqual(answers[:87], ["ok"] * 87)
        self.assertEqual(answers[87], "error: advance would take plant time past a century")
        self.assertIn("plant time 3132000000.0 s", self.plant_line(host))
        self.assertEqual(port.ask(b"RTV1\r\n"), b"+80.0 C$\r\n")

    @unittest.skipUnless(DASHBOARD, "built without the dashboard")
    def test_a_poll_of_the_history_at_a_century_loses_no_tick(self):
        host, _ = self.start("--http", "0")
        for _ in range(87):
            self.assertEqual(command(host, "advance 10000h"), "ok")
        dashboard = Dashboard(host)

        def history(query):
            connection = http.client.HTTPConnection("127.0.0.1", dashboard.port, timeout=10)
            connection.request("GET", "/api/history?window=1" + query,
                               headers={"Authorization": "Bearer " + dashboard.token})
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            return strict_json(response.read())

        last = history("")["seconds"][-1]
        self.assertEqual(command(host, "advance 500ms"), "ok")
        polled = history("&since=%r" % last)["seconds"]
        self.assertTrue(polled, "no new row")
        self.assertEqual(polled, [t for t in history("")["seconds"] if t > last])
        self.assertEqual(len(set(polled + [last])), len(polled) + 1, "ticks told apart")

    def test_only_the_plants_that_tick_one_by_one_count_towards_the_bound(self):
        with tempfile.TemporaryDirectory() as folder:
            noisy = write_file(folder, "noisy.yaml", "plant: {noise: {temperature: 0.05}}\n")
            instruments = {"noisy": {"scenario": noisy}, "a": None, "b": None, "c": None}
            with start("--clock", "virtual", instruments=instruments, still=False) as host:
                self.assertEqual(command(host, "advance 20000s", timeout=30), "ok")
                self.assertTrue(command(host, "advance 20000100ms").startswith(
                    "error: advance would run more than 200000 plant ticks"))

    def test_a_rig_too_large_to_catch_up_at_once_answers_once_every_plant_has(self):
        # Each plant's hour of history takes about a millisecond: the loop serves the lines
        # between slices of them (bench/advance_silence.sh), and the answer waits for the last.
        names = ["u%d" % i for i in range(48)]
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            # On network lines: the machine's pseudo-terminals are shared.
            instruments = {name: {"tcp": 0} for name in names}
            with start("--clock", "virtual", instruments=instruments, control=control,
                       still=False):
                client = ControlClient(control)
                self.addCleanup(client.close)
                client.send(b'{"events": true}\n')
                self.assertEqual(json.loads(client.file.readline()), {"ok": True})
                # Pipelined: the snapshot is answered after the advance, in order.
                client.send(b'{"command": "advance 10000h", "id": 1}\n'
                            b'{"snapshot": true, "id": 2}\n')
                caught_up = set()
                while True:
                    line = json.loads(client.file.readline())
                    if "id" in line:
                        break
                    if line["kind"] == "image" and line["source"] == "plant":
                        caught_up.add(line["instrument"])
                self.assertEqual((line["id"], line["ok"]), (1, True))
                self.assertEqual(caught_up, set(names), "answered before every plant moved")
                snapshot = json.loads(client.file.readline())
                self.assertEqual(snapshot["id"], 2)
                shown = snapshot["snapshot"]["instruments"]
                self.assertEqual({i["plant"]["seconds"] for i in shown}, {36000000.0})

    def test_a_noisy_plant_refuses_an_advance_it_would_have_to_tick_through(self):
        with tempfile.TemporaryDirectory() as folder:
            noisy = write_file(folder, "noisy.yaml", "plant: {noise: {temperature: 0.05}}\n")
            host, port = self.start("--scenario", noisy)
            before = self.plant_line(host)
            answer = command(host, "advance 10000h")
            self.assertTrue(answer.startswith("error: advance would run more than 200000 plant "
                                              "ticks one by one"), answer)
            self.assertEqual(self.plant_line(host), before)
            self.assertEqual(command(host, "advance 1h", timeout=30), "ok")
            self.assertTrue(A_TEMPERATURE.match(port.ask(b"RTV1\r\n")))


@unittest.skipUnless(DASHBOARD, "built without the dashboard")
def full_pipe(test):
    """A pipe whose writing end is full and blocking, as stderr is when nobody reads it; the
    reading end is closed when `test` ends."""
    reader, writer = os.pipe()
    test.addCleanup(os.close, reader)
    fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
    os.set_blocking(writer, False)
    while True:  # fill it
        try:
            os.write(writer, b"x" * 4096)
        except BlockingIOError:
            break
    os.set_blocking(writer, True)  # as a pipe's writer gets it: the next write blocks
    return reader, writer


def network_address(host):
    return "127.0.0.1", int(host.port().rsplit(":", 1)[1])


IAC, SB, SE, COM_PORT_OPTION, SET_BAUDRATE = 255, 250, 240, 44, 1


def set_baud(rate):
    return bytes([IAC, SB, COM_PORT_OPTION, SET_BAUDRATE]) + rate.to_bytes(4, "big") + \
        bytes([IAC, SE])


def flap_baud_rates(host):
    """An RFC 2217 master that switches between two rates and never reads the answers: a
    warning each time, and answers the socket does not take."""
    with socket.create_connection(network_address(host), timeout=5) as master:
        master.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        for i in range(2000):
            master.sendall(set_baud(19200 if i % 2 else 9600))


def ask_and_never_read(host):
    """A master on the pseudo-terminal that asks every few milliseconds and never reads; long
    replies fill the terminal first."""
    port = open_line(host)
    for i in range(600):
        if i < 40:
            command(host, "fault garbage 4096")
        port.send(b"RTV1\r\n")
        time.sleep(0.005)
    port.close()


def control_client_never_reading(host):
    """A control client that asks and asks and never reads: dropped at its bound."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.connect(host.control_socket)
        client.settimeout(10)
        try:
            for _ in range(400):
                client.sendall(b"show\n" * 200)
        except OSError:
            pass  # dropped


class StderrNobodyReads(unittest.TestCase):
    def test_every_diagnostic_waits_for_nothing_when_stderr_is_full(self):
        # Each producer of a message, driven hard with stderr a pipe nobody reads; the rig
        # still answers at once after each.
        producers = [
            ("line settings warnings, telnet answers lost", {"a": {"rfc2217": 0}},
             flap_baud_rates),
            ("replies dropped", None, ask_and_never_read),
            ("control client dropped", None, control_client_never_reading),
        ]
        for name, instruments, drive in producers:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                _, writer = full_pipe(self)
                control = os.path.join(folder, "rig.sock")
                with start(instruments=instruments, control=control, stderr=writer) as host:
                    os.close(writer)
                    drive(host)
                    self.assertEqual(command(host, "word 2=-41"), "ok")
                    client = ControlClient(control)
                    self.assertEqual(client.command("word 2=253"), "ok")
                    client.close()

    def test_refusals_never_hold_the_loop_when_stderr_is_full(self):
        reader, writer = full_pipe(self)
        with start("--http", "0", stderr=writer) as host:
            os.close(writer)
            dashboard = Dashboard(host)
            port = open_line(host)
            refused = dashboard.request("GET", "/api/rig", token=False, close=False)
            with dashboard.connect() as connection:
                connection.sendall(refused * 3000)
                answered = b""
                while answered.count(b"HTTP/1.1 401") < 3000:
                    data = connection.recv(1 << 16)
                    self.assertTrue(data, "closed after %d" % answered.count(b"HTTP/1.1 401"))
                    answered += data
            self.assertEqual(port.ask(b"RTV1\r\n"), DEMO_RTV1)
            self.assertEqual(command(host, "word 2=253"), "ok")
            # Once stderr takes lines again, the next one tells how many were dropped.
            os.set_blocking(reader, False)
            while True:
                try:
                    os.read(reader, 1 << 16)
                except BlockingIOError:
                    break
            time.sleep(0.2)
            self.assertEqual(dashboard.exchange(dashboard.request("GET", "/api/rig", token=False)),
                             401)
            told = b""
            while b"\n" not in told:
                select.select([reader], [], [], 5)
                told += os.read(reader, 1 << 16)
        self.assertRegex(told.decode(), r"401 GET /api/rig .*missing token "
                                        r"\(\d+ earlier diagnostics dropped\)")


@unittest.skipUnless(DASHBOARD, "built without the dashboard")
class UnauthenticatedConnections(unittest.TestCase):
    def test_tricklers_never_lock_out_the_token_holder(self):
        with start("--http", "0") as host:
            dashboard = Dashboard(host)
            port = open_line(host)
            tricklers = Tricklers(dashboard)
            tricklers.start()
            try:
                statuses = []
                deadline = time.monotonic() + 8
                while time.monotonic() < deadline:
                    statuses.append(dashboard.exchange(dashboard.request("GET", "/api/rig")))
                    time.sleep(0.25)
            finally:
                tricklers.stop.set()
                tricklers.join()
            self.assertEqual(set(statuses), {200})
            self.assertGreaterEqual(tricklers.cut, 80, "the tricklers are cut off")
            self.assertEqual(port.ask(b"RTV1\r\n"), DEMO_RTV1)


class LongControlLines(unittest.TestCase):
    """A line without an end is cut at the line bound, answered once, and skipped to its end;
    the rig's memory does not follow it."""

    SENT = 64 << 20

    def flood(self, send):
        chunk = b"x" * (1 << 20)
        for _ in range(self.SENT // len(chunk)):
            send(chunk)

    def check(self, host, port, send, status):
        before = resident_kb(host.process.pid)
        self.flood(send)
        self.assertLess(resident_kb(host.process.pid) - before, (self.SENT >> 10) // 4)
        send(b"\nword 2=-41\n")
        self.assertEqual(status(), "error: control line over 4096 bytes: ignored up to its line end")
        self.assertEqual(status(), "ok")
        self.assertEqual(port.ask(b"RTV1\r\n"), b"-04.1 C$\r\n")

    def test_on_the_control_socket(self):
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            with start(control=control) as host:
                client = ControlClient(control)
                self.check(host, open_line(host), client.send, lambda: client.status()[-1])
                client.close()

    def test_one_byte_over_ending_in_lf_alone(self):
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            with start(control=control):
                client = ControlClient(control)
                for size, refused in ((4096, False), (4097, True)):
                    text = "word 2=-41"
                    json_line = '{"command": "word 2=-41"' + " " * (size - 25) + "}"
                    for line in (text + " " * (size - len(text)), json_line):
                        with self.subTest(size=size, line=line[:12]):
                            self.assertEqual(len(line), size)
                            client.send(line.encode() + b"\n")
                            answer = client.file.readline().decode().rstrip("\n")
                            if answer.startswith("{"):
                                answer = "ok" if strict_json(answer)["ok"] else answer
                            self.assertEqual(answer, "error: control line over 4096 bytes: "
                                                     "ignored up to its line end" if refused
                                             else "ok")
                client.close()

    def test_on_stdin(self):
        with start() as host:
            first = len(host.stdout)
            answers = iter(range(first, first + 2))

            def send(data):
                host.process.stdin.write(data)
                host.process.stdin.flush()

            def status():
                index = next(answers)
                deadline = time.monotonic() + 10
                while len(host.stdout) <= index and time.monotonic() < deadline:
                    time.sleep(0.01)
                return host.stdout[index]

            self.check(host, open_line(host), send, status)


class OversizedScenarios(unittest.TestCase):
    @staticmethod
    def nested(levels):
        return "".join("  " * i + "a:\n" for i in range(levels)) + "  " * levels + "1\n"

    def test_refused_with_status_2(self):
        event = "  - {at: 1s, word: {2: 100}}\n"
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                ("/dev/zero", "/dev/zero: not a regular file: not a scenario"),
                (write_file(folder, "huge.yaml", "timeline:\n" + event * 80000),
                 "huge.yaml: larger than 1048576 bytes: not a scenario"),
                (write_file(folder, "long.yaml", "timeline:\n" + event * 10001),
                 "long.yaml:10002:"),
                (write_file(folder, "twice.yaml", "start:\n  words: {2: 100, 02: 200}\n"),
                 "twice.yaml:2:19: start.words: register 02 given twice"),
                (write_file(folder, "two.yaml", "plant: {}\n---\nplant: {}\n"),
                 "two.yaml:2:1: a second YAML document: a scenario is one"),
                (write_file(folder, "deep.yaml", self.nested(499)),
                 "deep.yaml:499:999: nested deeper than the YAML reader goes (498 levels)"),
                (write_file(folder, "deepest.yaml", self.nested(498)),
                 'deepest.yaml:1:1: unknown key "a"'),
            ]
            for path, error in cases:
                with self.subTest(os.path.basename(path)):
                    status, out, err = run_host("--pty", "--scenario", path, timeout=30)
                    self.assertEqual(status, 2, err)
                    self.assertIn(error, err)
                    self.assertNotIn("serving", out)
            status, _, err = run_host("--pty", "--scenario", cases[2][0], timeout=30)
            self.assertIn("more than 10000 timeline events", err)

    def test_the_largest_timeline_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            scenario = write_file(folder, "full.yaml",
                                  "timeline:\n" + "  - {at: 1s, word: {2: 100}}\n" * 10000)
            with start("--clock", "virtual", "--scenario", scenario) as host:
                port = open_line(host)
                self.assertEqual(command(host, "advance 1s", timeout=30), "ok")
                self.assertEqual(port.ask(b"RTV1\r\n"), b"+10.0 C$\r\n")


class LostOutput(unittest.TestCase):
    """A recording or log that cannot be written is told once and makes the exit status 1;
    a recording with nothing to replay is unusable."""

    def test_an_unwritable_recording_or_log(self):
        for extra, instruments, kind in ((["--record", "/dev/full"], None, "recording"),
                                         ([], {"unit": {"log": "/dev/full"}}, "log")):
            with self.subTest(kind):
                with start(*extra, instruments=instruments) as host:
                    port = open_line(host)
                    for _ in range(200):
                        self.assertEqual(port.ask(b"RTV1\r\n"), DEMO_RTV1)
                    with self.assertRaises(RigError) as failed:
                        host.stop()
                err = host.stderr
                self.assertIn("status 1", str(failed.exception))
                told = "tesmora-host: %s /dev/full: No space left on device; " \
                       "nothing more is written to it\n" % kind
                self.assertEqual(err, told)

    def test_replay_of_a_line_over_its_bound(self):
        with tempfile.TemporaryDirectory() as folder:
            for size, refused in ((1 << 20, False), ((1 << 20) + 1, True)):
                with self.subTest(size):
                    line = '{"type":"start"' + " " * (size - len('{"type":"start"}')) + "}\n"
                    path = write_file(folder, "long.jsonl", line)
                    status, _, err = run_host("replay", path, "--plugin", PLUGIN)
                    self.assertEqual(status, 2, err)
                    self.assertEqual("line over 1048576 bytes" in err, refused, err)

    def test_replay_of_a_recording_without_a_chunk(self):
        with tempfile.TemporaryDirectory() as folder:
            recording = os.path.join(folder, "start-only.jsonl")
            start("--record", recording).stop()
            empty = write_file(folder, "empty.jsonl", "")
            for path in (empty, recording):
                with self.subTest(os.path.basename(path)):
                    status, out, err = run_host("replay", path, "--plugin", PLUGIN)
                    self.assertEqual(status, 2, out + err)
                    self.assertIn("no chunk to replay", err)
                    self.assertNotIn("matched", out)


class OneRigPerSocket(unittest.TestCase):
    def test_a_second_rig_on_a_live_socket_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            with start(control=control) as first:
                status, _, err = run_host("--pty", "--still", "--control", control)
                self.assertEqual(status, 2, err)
                self.assertIn("another rig is taking control commands there", err)
                client = ControlClient(control)
                self.assertEqual(client.command("word 2=-41"), "ok")
                client.close()
                self.assertEqual(open_line(first).ask(b"RTV1\r\n"), b"-04.1 C$\r\n")
            self.assertFalse(os.path.exists(control))

    def test_a_path_another_has_taken_since_is_left_alone_at_exit(self):
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            with start(control=control):
                ControlClient(control).close()
                os.remove(control)
                write_file(folder, "rig.sock", "127.0.0.1 1 someone-else\n")
            self.assertTrue(os.path.exists(control))

    def test_a_socket_left_by_a_killed_rig_is_taken_over(self):
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            killed = start(control=control)
            with self.assertRaises(RigError):
                killed.stop(signal.SIGKILL)
            self.assertTrue(os.path.exists(control))
            with start(control=control) as host:
                client = ControlClient(control)
                self.assertEqual(client.command("word 2=-41"), "ok")
                client.close()
                self.assertEqual(open_line(host).ask(b"RTV1\r\n"), b"-04.1 C$\r\n")


@unittest.skipUnless(ON_COM_PORTS, "the Unix socket asks for no token")
class ControlPortTokens(unittest.TestCase):
    """The Windows control port: a connection that does not show the token in 5 s is closed,
    so that those who never show one cannot lock out the token holder; refusals are told."""

    def test_silent_and_wrong_clients(self):
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.ctl")
            with start(control=control) as host:
                with open(control) as file:
                    address, port, _ = file.read().split()
                silent = [socket.create_connection((address, int(port)), timeout=10)
                          for _ in range(70)]
                wrong = socket.create_connection((address, int(port)), timeout=10)
                wrong.sendall(b"not-the-token\n")
                self.assertEqual(wrong.recv(64), b"", "a wrong token is closed")
                wrong.close()
                self.assertEqual(silent[0].recv(64), b"", "a silent client is closed")
                for client in silent:
                    client.close()
                time.sleep(0.3)
                client = ControlClient(control)
                self.assertEqual(client.command("word 2=-41"), "ok")
                client.close()
                host.stop()
            err = host.stderr
            self.assertIn("control client closed: wrong token", err)
            self.assertIn("control client closed: no token within 5 s", err)

    def test_a_folder_that_is_not_there(self):
        with tempfile.TemporaryDirectory() as folder:
            status, _, err = run_host("--pty", "--still", "--control",
                                      os.path.join(folder, "missing", "rig.ctl"))
        self.assertEqual(status, 2, err)
        self.assertRegex(err, r"cannot write .*rig\.ctl: No such file or directory")


class MastersLeavingWithTheirLastBytes(unittest.TestCase):
    """A network master whose last bytes and end arrive together frees the line at once: the
    next master is served, a thousand times in a row, on a TCP and an RFC 2217 line."""

    MASTERS = 1000

    def serve_in_a_row(self, kind):
        with start(instruments={"a": {kind: 0}}) as host:
            address = network_address(host)
            for i in range(self.MASTERS):
                # Every tenth closes whole with a line that gets no reply, or a reply dropped.
                if i % 10 == 3:
                    ask_and_leave(address, b"hello\r\n", shut_write=False)
                elif i % 10 == 7:
                    self.assertEqual(command(host, "fault drop 1"), "ok")
                    ask_and_leave(address, b"RTV1\r\n", shut_write=False)
                else:
                    reply = ask_and_leave(address, b"RTV1\r\n", shut_write=True)
                    deadline = time.monotonic() + 5
                    while reply is None and time.monotonic() < deadline:
                        time.sleep(0.005)  # the last master's end is being taken
                        reply = ask_and_leave(address, b"RTV1\r\n", shut_write=True)
                    self.assertEqual(reply, DEMO_RTV1, "master %d" % i)

    def test_on_a_tcp_line(self):
        self.serve_in_a_row("tcp")

    def test_on_an_rfc2217_line(self):
        self.serve_in_a_row("rfc2217")

    def test_replies_paced_and_delayed_still_reach_a_master_that_has_shut_its_side(self):
        with start("--pace", instruments={"a": {"tcp": 0}}) as host:
            self.assertEqual(command(host, "fault delay 20"), "ok")
            address = network_address(host)
            for i in range(50):
                self.assertEqual(ask_and_leave(address, b"RTV1\r\n", shut_write=True), DEMO_RTV1,
                                 "master %d" % i)


def strict_json(text):
    """The one JSON value of `text`, refusing Infinity and NaN as every strict reader does."""
    def refuse(constant):
        raise ValueError("%s is not JSON" % constant)
    return json.loads(text, parse_constant=refuse)


class ControlAnswersAreJson(unittest.TestCase):
    """Every answer on the control socket is one valid JSON object; an id comes back as sent
    or is refused, and a request that could be read two ways is refused."""

    ID_REFUSED = "\"id\" takes a string, a whole number from -2^63 to 2^64-1, or null"

    def test_ids_keys_and_commands(self):
        cases = [
            ('{"id": 1e400, "command": "word 2=1"}', {"ok": False,
             "error": "malformed JSON: exponent overflow"}),
            ('{"id": 0e400, "command": "word 2=1"}', {"ok": False, "error": self.ID_REFUSED}),
            ('{"id": 18446744073709551616, "command": "word 2=1"}',
             {"ok": False, "error": self.ID_REFUSED}),
            ('{"id": 1.5, "command": "word 2=1"}', {"ok": False, "error": self.ID_REFUSED}),
            ('{"id": [1], "command": "word 2=1"}', {"ok": False, "error": self.ID_REFUSED}),
            ('{"command": "word 2=1", "command": "word 2=2"}',
             {"ok": False, "error": "malformed JSON: a key given twice in one object"}),
            ('{"id": 1, "id": 2, "command": "word 2=1"}',
             {"ok": False, "error": "malformed JSON: a key given twice in one object"}),
            ('{"command": "word 2=1\\u0000"}', {"ok": False, "error": "a command is one line"}),
            ('{"id": 18446744073709551615, "command": "show"}', None),
            ('{"id": -9223372036854775808, "command": "show"}', None),
            ('{"id": "\\u00e9", "command": "show"}', None),
            ('{"id": null, "command": "show"}', None),
        ]
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            with start(control=control) as host:
                client = ControlClient(control)
                port = open_line(host)
                for line, expected in cases:
                    with self.subTest(line):
                        client.send(line.encode() + b"\n")
                        answer = strict_json(client.file.readline())
                        if expected is None:
                            self.assertTrue(answer["ok"], answer)
                            self.assertEqual(answer["id"], json.loads(line)["id"])
                        else:
                            self.assertEqual(answer, expected)
                        self.assertEqual(port.ask(b"RTV1\r\n"), DEMO_RTV1, "nothing ran")
                client.close()

    @unittest.skipUnless(DASHBOARD, "built without the dashboard")
    def test_a_plant_that_would_overflow_is_refused_as_its_scenario_is_read(self):
        with tempfile.TemporaryDirectory() as folder:
            for plant in ["{nominal_flow: 1e-300}", "{nominal_flow: 1e-300, nominal_pressure: 1}",
                          "{nominal_flow: 1e-150}", "{ambient: 1e308}",
                          "{set_point_limits: [-1e308, 1e308]}"]:
                with self.subTest(plant):
                    scenario = write_file(folder, "plant.yaml", "plant: %s\n" % plant)
                    status, _, err = run_host("--pty", "--scenario", scenario)
                    self.assertEqual(status, 2, err)
                    self.assertIn("plant.yaml:1:8: plant: ", err)
            # A small flow that keeps the pressure finite serves, and every answer is JSON.
            scenario = write_file(folder, "small.yaml", "plant: {nominal_flow: 1e-100}\n")
            control = os.path.join(folder, "rig.sock")
            with start("--scenario", scenario, "--http", "0", control=control, still=False):
                client = ControlClient(control)
                client.send(b'{"snapshot": true}\n')
                self.assertTrue(strict_json(client.file.readline())["ok"])
                client.close()


class RecordedNumbers(unittest.TestCase):
    def test_numbers_a_recording_holds(self):
        with tempfile.TemporaryDirectory() as folder:
            recording = os.path.join(folder, "session.jsonl")
            with start("--clock", "virtual", "--record", recording, still=False) as host:
                port = open_line(host)
                self.assertTrue(A_TEMPERATURE.match(port.ask(b"RTV1\r\n")))
            with open(recording) as f:
                lines = f.read().splitlines()
            plant = next(i for i, line in enumerate(lines) if '"kind":"plant"' in line)
            cases = [("-0.0", 0, ""), ("1e400", 2, ":%d: " % (plant + 1))]
            for number, status, error in cases:
                with self.subTest(number):
                    edited = list(lines)
                    edited[plant] = re.sub(r'"flow":[^,]+', '"flow":' + number, lines[plant])
                    path = write_file(folder, "edited.jsonl", "\n".join(edited) + "\n")
                    got, out, err = run_host("replay", path, "--plugin", PLUGIN)
                    self.assertEqual(got, status, out + err)
                    self.assertIn(error, err)


@unittest.skipUnless(DASHBOARD, "built without the dashboard")
class RepeatedHeaders(unittest.TestCase):
    def test_a_singleton_header_given_twice_is_refused(self):
        with start("--http", "0") as host:
            dashboard = Dashboard(host)
            port = open_line(host)
            right = [("Host", dashboard.address), ("Authorization", "Bearer " + dashboard.token),
                     ("Connection", "close")]
            cases = [
                ("one of each", right, 200),
                ("Host twice, the first right", right + [("Host", "evil.example")], 400),
                ("Host twice, the same", right + [("Host", dashboard.address)], 400),
                ("Authorization twice", right + [("authorization", "Bearer x")], 400),
                ("Origin twice", right + [("Origin", "http://" + dashboard.address)] * 2, 400),
            ]
            for name, headers, status in cases:
                with self.subTest(name):
                    request = dashboard.raw("GET", "/api/rig", headers)
                    self.assertEqual(dashboard.exchange(request), status)
                    self.assertEqual(port.ask(b"RTV1\r\n"), DEMO_RTV1)


@unittest.skipUnless(DASHBOARD, "built without the dashboard")
class SlowRecordingReaders(unittest.TestCase):
    """Downloads of the session's recording that nobody reads hold a bounded number of copies
    of it; the one beyond is refused, and the rig's memory does not follow the readers."""

    READERS = 60

    def test_sixty_readers_that_never_read(self):
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            with start("--http", "0", control=control) as host:
                dashboard = Dashboard(host)
                client = ControlClient(control)
                for first in range(0, 80000, 2000):  # the kept recording full: 16 MiB
                    client.send(b"".join(b"word 3=%d\n" % (i % 1000)
                                         for i in range(first, first + 2000)))
                    for _ in range(2000):
                        client.file.readline()
                before = resident_kb(host.process.pid)
                readers = []
                for i in range(self.READERS):
                    self.assertEqual(client.command("word 5=%d" % i), "ok")  # a new recording
                    reader = socket.socket()
                    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    reader.connect(("127.0.0.1", dashboard.port))
                    reader.sendall(dashboard.request("GET", "/api/recording"))
                    readers.append(reader)
                time.sleep(1.0)
                grown = resident_kb(host.process.pid) - before
                refused = 0
                for reader in readers:
                    reader.settimeout(0.2)
                    try:
                        refused += reader.recv(64).startswith(b"HTTP/1.1 503")
                    except socket.timeout:
                        pass
                    reader.close()
                self.assertEqual(refused, self.READERS - 4)
                if not SANITIZED:
                    self.assertLess(grown, 5 * 20 * 1024, "kB held for %d readers" % self.READERS)
                self.assertEqual(open_line(host).ask(b"RTV1\r\n"), DEMO_RTV1)
                time.sleep(0.3)
                status = dashboard.exchange(dashboard.request("GET", "/api/recording"))
                self.assertEqual(status, 200)
                client.close()


@unittest.skipUnless(DASHBOARD, "built without the dashboard")
class ForgedLogLines(unittest.TestCase):
    def test_a_line_end_in_a_refused_parameter_stays_in_its_line(self):
        with start("--http", "0") as host:
            dashboard = Dashboard(host)
            forged = "/api/history?x%0D%0Atesmora-host:%20forged=1"
            self.assertEqual(dashboard.exchange(dashboard.request("GET", forged)), 400)
            host.stop()
            err = host.stderr
        self.assertIn("\\r\\ntesmora-host: forged", err)
        self.assertFalse([line for line in err.splitlines() if "forged" in line and
                          line.startswith("tesmora-host: forged")], err)


@unittest.skipIf(SANITIZED, "the sanitizers' runtime needs descriptors of its own to report")
class DescriptorsRunOut(unittest.TestCase):
    LIMIT = 48

    def test_a_rig_without_the_descriptors_to_start_says_so(self):
        # Whichever descriptor runs out first (the loop's, a port's, the plug-in copy's), a reason
        # and a status: not an abort, and not a reason that is not the cause.
        for limit in (6, 8, 10):
            with self.subTest(limit):
                status, _, err = run_host("--pty", runner=["prlimit", "--nofile=%d" % limit, "--"])
                self.assertIn(status, (1, 2), err)
                self.assertRegex(err, r"^tesmora-host: .*Too many open files")

    def test_the_accept_loop_waits_instead_of_spinning(self):
        with tempfile.TemporaryDirectory() as folder:
            control = os.path.join(folder, "rig.sock")
            few_descriptors = ["prlimit", "--nofile=%d" % self.LIMIT, "--"]
            with start(control=control, runner=few_descriptors) as host:
                port = open_line(host)
                clients = []
                for _ in range(400):
                    client = socket.socket(socket.AF_UNIX)
                    client.setblocking(False)
                    if client.connect_ex(control) not in (0, errno.EAGAIN):
                        client.close()
                        continue
                    clients.append(client)
                time.sleep(0.5)
                before = cpu_seconds(host.process.pid)
                time.sleep(2.0)
                spent = cpu_seconds(host.process.pid) - before
                self.assertLess(spent, 1.0, "the rig spins while descriptors are out")
                self.assertEqual(port.ask(b"RTV1\r\n"), DEMO_RTV1)
                self.assertEqual(command(host, "word 2=-41"), "ok")
                for client in clients:
                    client.close()
                time.sleep(0.3)
                fresh = ControlClient(control)
                self.assertEqual(fresh.command("word 2=253"), "ok")
                fresh.close()
                self.assertEqual(port.ask(b"RTV1\r\n"), DEMO_RTV1)
                host.stop()
            err = host.stderr
            self.assertIn("control socket: Too many open files; accepting again in 100 ms", err)


if __name__ == "__main__":
    unittest.main()
