"""tesmora-host end to end: the emulated instrument over a real pseudo-terminal, its control
channels, its framing and its errors."""

import itertools
import json
import os
import pty
import socket
import subprocess
import tempfile
import time
import unittest

from master import (DASHBOARD, HOST, ON_COM_PORTS, RUNNER, Dashboard, Port, RigError, command,
                    connect_control, make_raw, open_line, run_host, start, transcript)
import tesmora_rig  # noqa: E402  (on the path master.py gives)

INCOMPLETE_PLUGIN = os.environ.get("TESMORA_INCOMPLETE_PLUGIN")
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo")

DEMO_REPLIES = [
    (b"RTI1\r\n", b"+21.5 C$\r\n"),
    (b"RTV1\r\n", b"+25.3 C$\r\n"),
    (b"RTS1\r\n", b"+25.0 C$\r\n"),
    (b"RFV1\r\n", b"12.3 L/min$\r\n"),
    (b"RPV1\r\n", b"2.5 Bar$\r\n"),
    (b"RAM1\r\n", b"AM0000$\r\n"),
    (b"ERR1\r\n", b"$\r\n"),
    (b"STR1\r\n", b"$\r\n"),
    (b"STP1\r\n", b"$\r\n"),
    (b"SET1 -25.0\r\n", b"$\r\n"),
]


class OverAPseudoTerminal(unittest.TestCase):
    def test_every_command_is_answered_byte_for_byte(self):
        with start(transcript=True) as host:
            port = open_line(host)
            for line, reply in DEMO_REPLIES:
                self.assertEqual(port.ask(line), reply, line)
            port.close()
            host.stop()
        out = transcript(host)
        self.assertIn("< +25.3 C$\\r\\n", out)
        self.assertIn("  word 20 = -250 (set point written (SET1), 0.1 C)", out)

    def test_master_may_close_and_reopen_the_port(self):
        with start() as host:
            for _ in range(5):
                port = open_line(host)
                self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
                port.close()

    def test_a_line_split_by_a_long_pause_gets_no_reply(self):
        with start("--gap-ms", "20", transcript=True) as host:
            port = open_line(host)
            port.send(b"RT")
            time.sleep(0.2)
            port.send(b"V1\r\n")
            self.assertEqual(port.read(1, timeout=0.5), b"")
            self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
            host.stop()
        out = transcript(host)
        self.assertIn("> RT\n< (no reply: has no line end; the instrument takes CR LF)", out)
        self.assertRegex(out, r"> V1\\r\\n\n< \(no reply: RTV1\\r\\n came in 2 chunks over "
                              r"[\d.]+ m?s \(a pause of 20 ms ends a chunk\): send the line in "
                              r"one write\)")

    def test_a_line_written_in_pieces_within_the_gap_is_one_chunk(self):
        with start("--gap-ms", "200") as host:
            port = open_line(host)
            port.send(b"RT")
            time.sleep(0.02)
            port.send(b"V1\r\n")
            self.assertEqual(port.reply_ending(), b"+25.3 C$\r\n")

    def test_offline_instrument_is_silent(self):
        with start("--offline") as host:
            port = open_line(host)
            port.send(b"RTV1\r\n")
            self.assertEqual(port.read(1, timeout=0.3), b"")
            self.assertEqual(command(host, "online 1"), "ok")
            self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")


class LiveControl(unittest.TestCase):
    def test_the_python_client_drives_the_rig_over_its_control_socket(self):
        # The client as a test suite uses it; under wine, over the Windows control port.
        rig = tesmora_rig.start({"a": {"tcp": True}}, clock="virtual", events=True,
                                host=HOST, runner=RUNNER)
        try:
            self.assertTrue(rig.port("a").startswith("socket://127.0.0.1:"))
            rig.set_word("a", 2, 300)
            with self.assertRaises(tesmora_rig.ControlError):
                rig.control("a", "word 22=1")
            rig.start_unit("a")
            rig.advance(60)
            self.assertTrue(rig.state("a")["plant"]["running"])
            self.assertIsNotNone(rig.wait_for(lambda e: e.get("kind") == "control", 5))
        finally:
            rig.stop()

    def test_a_tcp_line_serves_one_master_at_a_time(self):
        def ask(master, line):
            master.sendall(line)
            reply = b""
            while not reply.endswith(b"$\r\n"):
                data = master.recv(64)
                self.assertTrue(data, "the line closed")
                reply += data
            return reply

        with start(instruments={"a": {"tcp": 0}}) as host:
            url = host.port()
            self.assertTrue(url.startswith("socket://127.0.0.1:"), url)
            address = ("127.0.0.1", int(url.rsplit(":", 1)[1]))
            with socket.create_connection(address, timeout=5) as master:
                self.assertEqual(ask(master, b"RTV1\r\n"), b"+25.3 C$\r\n")
                with socket.create_connection(address, timeout=5) as second:
                    self.assertEqual(second.recv(64), b"", "a second master is refused")
                self.assertEqual(command(host, "word 2=-41"), "ok")
                self.assertEqual(ask(master, b"RTV1\r\n"), b"-04.1 C$\r\n")

    @unittest.skipUnless(DASHBOARD, "built without the dashboard")
    def test_the_dashboard_serves_the_page_the_snapshot_and_the_controls(self):
        with start("--http", "0") as host:
            port = open_line(host)
            dashboard = Dashboard(host)
            self.assertEqual(dashboard.exchange(dashboard.request("GET", "/", token=False)), 200)
            head, body = dashboard.response(dashboard.request("GET", "/api/rig"))
            self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
            snapshot = json.loads(body)
            self.assertEqual(len(snapshot["instruments"][0]["words"]), 22)
            self.assertEqual(dashboard.exchange(dashboard.request("GET", "/api/rig", token=False)), 401)
            self.assertEqual(dashboard.control("word 2=-41"), 200)
            self.assertEqual(dashboard.control("word 22=1"), 400)
            self.assertEqual(port.ask(b"RTV1\r\n"), b"-04.1 C$\r\n")

    def test_stdin_commands_change_what_the_instrument_reports(self):
        with start() as host:
            port = open_line(host)
            self.assertEqual(command(host, "word 2=-41"), "ok")
            self.assertEqual(port.ask(b"RTV1\r\n"), b"-04.1 C$\r\n")
            self.assertEqual(command(host, "flag 7=1"), "ok")
            self.assertEqual(port.ask(b"RAM1\r\n"), b"AM0800$\r\n")
            self.assertEqual(port.ask(b"ERR1\r\n"), b"!\r\n")
            self.assertEqual(command(host, "online 0"), "ok")
            port.send(b"RTV1\r\n")
            self.assertEqual(port.read(1, timeout=0.3), b"")
            self.assertTrue(command(host, "word 22=1").startswith("error: word 22 is outside"))
            self.assertTrue(command(host, "flag 1=256").startswith("error: flag value 256"))
            self.assertTrue(command(host, "frobnicate").startswith("error: unknown command"))

    def test_control_socket_takes_the_same_commands(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "control")
            with start(control=path) as host:
                port = open_line(host)
                client = connect_control(path)
                client.sendall(b"word 2=-41\n")
                self.assertEqual(client.recv(64), b"ok\n")
                self.assertEqual(port.ask(b"RTV1\r\n"), b"-04.1 C$\r\n")
                client.sendall(b"show\n")
                shown = b""
                while not shown.endswith(b"ok\n"):
                    shown += client.recv(4096)
                self.assertIn(b"word 2 = -41 (process temperature (RTV1), 0.1 C) [unsigned 65495]", shown)
                client.close()
                if not ON_COM_PORTS:  # on Windows the file's folder decides who may read it
                    self.assertEqual(os.stat(path).st_mode & 0o077, 0, "owner only")
            self.assertFalse(os.path.exists(path))

    def test_json_lines_and_events_over_the_control_socket(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "control")
            with start(control=path) as host:
                client = connect_control(path)
                client.settimeout(5)
                answers = client.makefile("rb")
                client.sendall(b'{"command": "word 2=-41", "id": 1}\n')
                answer = json.loads(answers.readline())
                # The seq of the last event before the command: its own events come after.
                self.assertGreater(answer.pop("seq"), 0)
                self.assertEqual(answer, {"ok": True, "answer": "", "id": 1})
                client.sendall(b'{"events": true}\n')
                self.assertEqual(json.loads(answers.readline()), {"ok": True})
                self.assertEqual(open_line(host).ask(b"RTV1\r\n"), b"-04.1 C$\r\n")
                events = [json.loads(answers.readline()) for _ in range(2 if ON_COM_PORTS else 3)]
                if not ON_COM_PORTS:
                    # A pseudo-terminal's master opening it comes first, as a line event.
                    self.assertEqual(events.pop(0)["text"], "a master opened the port")
                self.assertEqual([(e["kind"], e["bytes"]) for e in events],
                                 [("chunk", "RTV1\r\n"), ("reply", "-04.1 C$\r\n")])
                answers.close()
                client.close()

    @unittest.skipUnless(ON_COM_PORTS, "the token guards the Windows control port")
    def test_a_control_client_without_the_token_is_cut_off(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "control")
            with start(control=path) as host:
                with open(path) as file:
                    address, port, _ = file.read().split()
                client = socket.create_connection((address, int(port)))
                client.sendall(b"word 2=-41\n")
                self.assertEqual(client.recv(64), b"")
                client.close()
                self.assertEqual(open_line(host).ask(b"RTV1\r\n"), b"+25.3 C$\r\n")

    def test_host_clears_markers_unless_told_to_keep_them(self):
        for keep, expected in ((False, b"flag 20 = 0"), (True, b"flag 20 = 1")):
            args = ["--keep-markers"] if keep else []
            with start(*args) as host:
                port = open_line(host)
                self.assertEqual(port.ask(b"STR1\r\n"), b"$\r\n")
                shown = [line for line in host.console("show") if line.startswith("flag 20 ")]
                self.assertEqual(shown, [expected.decode() + " (STR1 seen)"], keep)


class SerialPort(unittest.TestCase):
    def open_pair(self):
        master, slave = pty.openpty()
        make_raw(master)
        return master, os.ttyname(slave), slave

    def test_serves_a_serial_device(self):
        master, device, slave = self.open_pair()
        try:
            with start("--baud", "115200", instruments={"unit": {"serial": device}}):
                os.write(master, b"RPV1\r\n")
                port = Port.__new__(Port)
                port.fd = master
                self.assertEqual(port.reply_ending(), b"2.5 Bar$\r\n")
                # The port is taken: a second host finds it busy.
                status, _, err = run_host("--serial", device)
                self.assertEqual(status, 2)
                self.assertIn("busy", err)
        finally:
            os.close(slave)
            os.close(master)

    def test_a_vanishing_device_ends_serving_with_an_error(self):
        master, device, slave = self.open_pair()
        with start(instruments={"unit": {"serial": device}}) as host:
            os.close(slave)
            time.sleep(0.1)
            os.close(master)
            # It ends by itself; a stop signal would only end it sooner.
            host.process.wait(timeout=10)
            with self.assertRaises(RigError) as failed:
                host.stop()
        self.assertIn("status 1", str(failed.exception))
        self.assertIn("the serial channel has gone", host.stderr)


class Console(unittest.TestCase):
    def test_each_input_line_is_one_chunk(self):
        status, out, _ = run_host(stdin=b"RTV1\nSET1 25.0\nRT\nXXXX\n")
        self.assertEqual(status, 0)
        self.assertEqual(
            out,
            "> RTV1\\r\\n\n< +25.3 C$\\r\\n\n  flag 22 = 1 (RTV1 seen)\n"
            "> SET1 25.0\\r\\n\n< $\\r\\n\n  flag 26 = 1 (SET1 seen)\n"
            "  word 20 = 250 (set point written (SET1), 0.1 C)\n"
            "> RT\\r\\n\n< (no reply: no command RT; the nearest is RTV1)\n"
            "> XXXX\\r\\n\n< (no reply: no command XXXX)\n",
        )

    def test_register_options_start_from_a_blank_image(self):
        _, out, _ = run_host("--word", "2=-41", "--word", "6=65535", "--flag", "8=1",
                             stdin=b"RTV1\nRTI1\nRFV1\nRAM1\n")
        self.assertIn("< -04.1 C$\\r\\n", out)
        self.assertIn("< +00.0 C$\\r\\n", out)
        self.assertIn("< 53.5 L/min$\\r\\n", out)
        self.assertIn("< AM1000$\\r\\n", out)

    def test_traffic_log_has_both_directions_with_turnaround(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "traffic.log")
            with start(instruments={"unit": {"log": log}}) as host:
                port = open_line(host)
                self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
                port.send(b"XX")
                time.sleep(0.1)
            with open(log) as f:
                lines = f.read().splitlines()
        # The master's opening (and, as the rig stops, closing) of the port are told as well.
        self.assertRegex(lines[0], r"Z line a master opened the port$")
        lines = [line for line in lines if "Z line " not in line]
        self.assertEqual(len(lines), 3)
        self.assertRegex(lines[0], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z rx "RTV1\\r\\n"$')
        self.assertRegex(lines[1], r'Z tx "\+25\.3 C\$\\r\\n" turnaround_us=\d+$')
        self.assertRegex(lines[2], r'Z rx "XX" \(no reply: has no line end; the instrument takes CR LF\)$')


class Errors(unittest.TestCase):
    def test_bad_command_lines_exit_with_status_2(self):
        cases = [
            (["--word", "22=1"], "word 22 is outside the image"),
            (["--word", "2=65536"], "word value 65536 is outside -32768 to 65535"),
            (["--word", "2=-32769"], "outside -32768 to 65535"),
            (["--flag", "101=1"], "flag 101 is outside the image"),
            (["--flag", "7=256"], "flag value 256"),
            (["--flag", "7"], "expected flag N=V"),
            (["--word", "x=1"], "expected word N=V"),
            (["--baud", "12345"], "unsupported baud rate"),
            (["--gap-ms", "0"], "--gap-ms takes"),
            (["--pty", "--serial", "/dev/null"], "exclude each other"),
            (["--link", "/tmp/x"], "--link goes with --pty"),
            (["--control", "/tmp/x"], "--control goes with"),
            (["--frobnicate"], "unknown option --frobnicate"),
            (["--plugin"], "--plugin needs a value"),
            (["extra"], "unexpected argument"),
            (["--serial", "/nonexistent/tty"], "cannot open /nonexistent/tty"),
            (["--serial", "/dev/null"], "is not a serial port"),
            (["--plugin", "/nonexistent/Tesmora_Slave.so"], "/nonexistent/Tesmora_Slave.so"),
        ]
        for args, message in cases:
            status, _, err = run_host(*args)
            self.assertEqual(status, 2, args)
            self.assertIn(message, err, args)

    def test_a_port_that_cannot_be_opened_names_the_ports_there_are(self):
        status, listed, _ = run_host("--list-ports")
        self.assertEqual(status, 0)
        ports = listed.splitlines()
        for port in ports:
            self.assertTrue(os.path.exists(port), port)
        hint = ("this machine's serial ports: " + ", ".join(ports) if ports
                else "this machine has no serial port")
        status, _, err = run_host("--serial", "/nonexistent/tty")
        self.assertEqual(status, 2)
        self.assertIn("cannot open /nonexistent/tty: No such file or directory; " + hint, err)

    def test_version_is_one_line_and_status_0(self):
        status, out, err = run_host("--version")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^tesmora-host \d+\.\d+\.\d+\n$")

    @unittest.skipUnless(INCOMPLETE_PLUGIN, "no incomplete plug-in built")
    def test_a_missing_entry_point_is_named(self):
        status, _, err = run_host("--plugin", INCOMPLETE_PLUGIN)
        self.assertEqual(status, 2)
        self.assertIn("does not export the entry point FlashLocalRegister", err)

    def test_stop_signals_unload_and_remove_the_link(self):
        with tempfile.TemporaryDirectory() as folder:
            link = os.path.join(folder, "ttyINSTRUMENT")
            # An instrument's link=, and the one port's --pty --link, which the client's
            # Rig takes as its arguments.
            forms = [lambda: start(instruments={"unit": {"link": link}}),
                     lambda: tesmora_rig.Rig([HOST, "--pty", "--link", link], ["unit"])]
            for signal, form in itertools.product((2, 15), forms):
                with form() as host:
                    self.assertEqual(os.readlink(link), host.state()["port"])
                    port = Port(link)
                    self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
                    port.close()
                    host.stop(signal)
                self.assertFalse(os.path.lexists(link))


if __name__ == "__main__":
    unittest.main()


class DemoScript(unittest.TestCase):
    def test_a_taken_dashboard_port_names_the_variable_that_moves_it(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            for given in ("127.0.0.1:%d", "%d"):
                address = given % taken.getsockname()[1]
                env = dict(os.environ, TESMORA_DEMO_HTTP=address)
                # Refused before it installs or builds anything, hence quickly.
                result = subprocess.run([DEMO, "rig"], env=env, capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("address %s is taken; set TESMORA_DEMO_HTTP" % address,
                              result.stderr)
