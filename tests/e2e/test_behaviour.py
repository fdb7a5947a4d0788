"""The rig seen from a master over real pseudo-terminals: the plant under the
virtual clock, the alarm rules, line faults, paced replies, several instruments in one process,
scenarios, and the errors a tester gets for a bad scenario or control command."""

import math
import os
import tempfile
import time
import unittest

from master import ON_COM_PORTS, Port, command, line_path, open_line, run_host, start

SCENARIOS = os.path.join(os.path.dirname(__file__), "..", "..", "scenarios")


def temperature(tenths):
    """The RTI1, RTV1 and RTS1 reply for a temperature in tenths."""
    magnitude = abs(tenths) % 1000
    return ("%s%02d.%d C$\r\n" % ("-" if tenths < 0 else "+", magnitude // 10, magnitude % 10)).encode()


def tenths_of(value):
    return int(math.floor(value * 10 + 0.5))


def shown(answer, area, index):
    """Flag byte or word register `index` as `show` printed it (a word signed)."""
    prefix = "%s %d = " % (area, index)
    for line in answer:
        if line.startswith(prefix):
            return int(line[len(prefix):].split()[0])
    raise AssertionError("no %s %d in %r" % (area, index, answer))


def word(answer, index):
    return shown(answer, "word", index)


def flag(answer, index):
    return shown(answer, "flag", index)


def reopen(link, timeout=5.0):
    """The port behind `link` once it is back."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            return Port(link)
        except OSError:
            time.sleep(0.05)
    raise AssertionError("%s did not come back" % link)


def write_file(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class VirtualPlant(unittest.TestCase):
    """Bath at 20.0 C, set point in effect 80.0 C, no flow; ten minutes of plant in a moment."""

    def start(self, *extra):
        host = start("--clock", "virtual", "--word", "0=200", "--word", "2=200",
                    "--word", "21=800", *extra, still=False)
        self.addCleanup(host.__exit__)
        return host, open_line(host)

    def test_stop_relaxes_toward_ambient_and_the_flow_runs_down(self):
        host, port = self.start()
        port.ask(b"STR1\r\n")
        command(host, "advance 150s")
        bath = 20.0 + 60.0 * (1 - math.exp(-5))
        self.assertEqual(port.ask(b"STP1\r\n"), b"$\r\n")
        command(host, "advance 600s")
        self.assertEqual(port.ask(b"RTI1\r\n"), temperature(tenths_of(20.0 + (bath - 20.0) * math.exp(-1))))
        self.assertEqual(port.ask(b"RFV1\r\n"), b"00.0 L/min$\r\n")

    def test_flow_and_pressure_follow(self):
        host, port = self.start()
        port.ask(b"STR1\r\n")
        command(host, "advance 2s")
        flow = 12.0 * (1 - math.exp(-1))
        shown = host.console("show")
        self.assertEqual(word(shown, 6), tenths_of(flow))
        self.assertEqual(word(shown, 4), tenths_of(2.5 * (flow / 12.0) ** 2))
        self.assertIn("plant: running", "\n".join(shown))

    def test_set1_becomes_the_set_point_in_effect_within_limits(self):
        host, port = self.start()
        for line, effect in ((b"SET1 50.0\r\n", 500), (b"SET1 -55.0\r\n", -400)):
            self.assertEqual(port.ask(line), b"$\r\n")
            self.assertEqual(port.ask(b"RTS1\r\n"), temperature(effect), line)

    def test_a_word_written_by_hand_becomes_the_state(self):
        host, port = self.start()
        port.ask(b"STR1\r\n")
        command(host, "advance 30s")
        self.assertEqual(command(host, "word 0=700"), "ok")
        command(host, "advance 100ms")
        # 70.0 C, one tick on toward 80.0 C.
        self.assertEqual(port.ask(b"RTI1\r\n"), temperature(tenths_of(70.0 + 10.0 * (1 - math.exp(-0.1 / 30)))))

    def test_operator_start_and_stop_at_the_unit(self):
        host, port = self.start()
        self.assertEqual(command(host, "start"), "ok")
        command(host, "advance 30s")
        self.assertEqual(port.ask(b"RTI1\r\n"), temperature(tenths_of(20.0 + 60.0 * (1 - math.exp(-1)))))
        self.assertEqual(command(host, "stop"), "ok")
        self.assertIn("plant: stopped", "\n".join(host.console("show")))


class Alarms(unittest.TestCase):
    def test_alarm_rules_and_inputs_by_hand(self):
        with tempfile.TemporaryDirectory() as folder:
            scenario = write_file(folder, "alarms.yaml", """
plant: {tau_flow: 20s}
start:
  words: {0: 200, 2: 200, 21: 800}
alarms:
  over_temperature: {limit: 50.0, input: 1}
  low_flow: {below: 2.0, after: 1s, input: 2}
""")
            with start("--clock", "virtual", "--scenario", scenario, still=False) as host:
                port = open_line(host)
                self.assertEqual(port.ask(b"ERR1\r\n"), b"$\r\n")
                port.ask(b"STR1\r\n")
                # Flow reaches 2.0 L/min after 20 s * ln(12/10) = 3.65 s.
                command(host, "advance 1100ms")
                self.assertEqual(flag(host.console("show"), 2), 1)
                self.assertEqual(port.ask(b"ERR1\r\n"), b"!\r\n")
                self.assertEqual(port.ask(b"RAM1\r\n"), b"AM0002$\r\n")
                command(host, "advance 3s")
                self.assertEqual(flag(host.console("show"), 2), 0)
                # The process passes 50.0 C on its way to 80.0 C.
                command(host, "advance 5m")
                shown = host.console("show")
                self.assertGreater(word(shown, 2), 500)
                self.assertEqual(flag(shown, 1), 1)
                self.assertEqual(port.ask(b"RAM1\r\n"), b"AM0008$\r\n")
                # Inputs no rule owns: only by hand.
                self.assertEqual(command(host, "alarm 7 on"), "ok")
                self.assertEqual(port.ask(b"RAM1\r\n"), b"AM0808$\r\n")
                command(host, "advance 1s")
                self.assertEqual(port.ask(b"RAM1\r\n"), b"AM0808$\r\n")
                self.assertEqual(command(host, "alarm 7 off"), "ok")
                self.assertEqual(port.ask(b"RAM1\r\n"), b"AM0008$\r\n")


class LineFaults(unittest.TestCase):
    """Each fault as the master sees it."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.link = os.path.join(self.folder.name, "ttyTESMORA")
        self.host = start("--gap-ms", "5", instruments={"unit": {"link": self.link}})
        self.addCleanup(self.host.__exit__)
        self.port = open_line(self.host)
        self.addCleanup(self.port.close)

    def test_dropped_replies_never_arrive(self):
        self.assertEqual(command(self.host, "fault drop 2"), "ok")
        for _ in range(2):
            self.port.send(b"RTV1\r\n")
            self.assertEqual(self.port.read(1, timeout=0.3), b"")
        self.assertEqual(self.port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")

    def test_a_delayed_reply_not_before_its_delay(self):
        self.assertEqual(command(self.host, "fault delay 300 50"), "ok")
        sent = time.monotonic()
        self.assertEqual(self.port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
        self.assertGreaterEqual(time.monotonic() - sent, 0.300)

    def test_a_split_reply_arrives_in_its_pieces(self):
        self.assertEqual(command(self.host, "fault split 2 300"), "ok")
        self.port.send(b"RTV1\r\n")
        self.assertEqual(self.port.read(5), b"+25.3")
        self.assertEqual(self.port.read(1, timeout=0.1), b"")
        self.assertEqual(self.port.read(5), b" C$\r\n")

    def test_corrupt_garbage_and_stall(self):
        self.assertEqual(command(self.host, "fault corrupt 1"), "ok")
        reply = self.port.ask(b"RTV1\r\n")
        self.assertEqual(len(reply), 10)
        self.assertEqual(sum(a != b for a, b in zip(reply, b"+25.3 C$\r\n")), 1)
        self.assertEqual(command(self.host, "fault corrupt 1 cut"), "ok")
        self.port.send(b"RTV1\r\n")
        self.assertEqual(self.port.read(10, timeout=0.5), b"+25.3 C$")
        self.assertEqual(command(self.host, "fault garbage 4"), "ok")
        self.port.send(b"RTV1\r\n")
        self.assertEqual(self.port.read(14, timeout=1.0)[4:], b"+25.3 C$\r\n")
        self.assertEqual(command(self.host, "fault stall 2s"), "ok")
        self.port.send(b"RTV1\r\n")
        self.assertEqual(self.port.read(1, timeout=0.3), b"")
        time.sleep(2)
        self.assertEqual(self.port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")

    @unittest.skipIf(ON_COM_PORTS, "a COM port's link is the null-modem pair's, which stays")
    def test_an_unplugged_port_comes_back_on_the_same_link(self):
        self.assertEqual(command(self.host, "fault unplug 1s"), "ok")
        self.assertFalse(os.path.lexists(self.link))
        with self.assertRaises(OSError):
            self.port.send(b"RTV1\r\n")
            os.read(self.port.fd, 1)
        again = reopen(self.link)
        self.addCleanup(again.close)
        self.assertEqual(again.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
        self.assertIn("port: %s (online)" % os.readlink(self.link), self.host.console("show"))

    @unittest.skipIf(ON_COM_PORTS, "a COM port's link is the null-modem pair's, which stays")
    def test_clear_plugs_an_unplugged_port_back_in_at_once(self):
        self.assertEqual(command(self.host, "fault unplug 1h"), "ok")
        self.assertFalse(os.path.lexists(self.link))
        self.assertEqual(command(self.host, "fault clear"), "ok")
        again = reopen(self.link)
        self.addCleanup(again.close)
        self.assertEqual(again.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")

    def test_clear_ends_every_fault(self):
        command(self.host, "fault drop-rate 1")
        command(self.host, "fault delay 200")
        self.assertIn("faults: drop-rate 1, delay 200 ms", self.host.console("show"))
        self.assertEqual(command(self.host, "fault clear"), "ok")
        self.assertIn("faults: none", self.host.console("show"))
        self.assertEqual(self.port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")


class Pacing(unittest.TestCase):
    def test_a_paced_reply_takes_its_wire_time(self):
        with start("--pace", "--baud", "1200", "--gap-ms", "1") as host:
            port = open_line(host)
            port.send(b"RTV1\r\n")
            sent = time.monotonic()
            self.assertEqual(port.reply_ending(), b"+25.3 C$\r\n")
            # Ten characters of ten bits at 1200 baud: 83.3 ms on the wire.
            self.assertGreaterEqual(time.monotonic() - sent, 0.0833)


class SeveralInstruments(unittest.TestCase):
    def test_each_instrument_has_its_own_image(self):
        with start(instruments=["a", "b"]) as host:
            paths = {name: line_path(host, name) for name in ("a", "b")}
            a, b = Port(paths["a"]), Port(paths["b"])
            self.assertEqual(command(host, "@a word 2=-41"), "ok")
            self.assertEqual(a.ask(b"RTV1\r\n"), b"-04.1 C$\r\n")
            self.assertEqual(b.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
            self.assertEqual(b.ask(b"SET1 5.0\r\n"), b"$\r\n")
            self.assertNotIn("word 20 = 50", "\n".join(host.console("@a show")))
            self.assertEqual(command(host, "word 2=1"),
                             "error: several instruments: start the command with @NAME, one of a, b")
            self.assertEqual(command(host, "@c show"), 'error: no instrument "c" (there are a, b)')
            a.close()
            b.close()


class Scenarios(unittest.TestCase):
    def test_every_shipped_scenario_runs_under_the_virtual_clock(self):
        for name in sorted(os.listdir(SCENARIOS)):
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                log = os.path.join(folder, "traffic.log")
                link = os.path.join(folder, "ttyTESMORA")
                with start("--clock", "virtual", "--scenario", os.path.join(SCENARIOS, name),
                           instruments={"unit": {"log": log, "link": link}}, still=False) as host:
                    port = open_line(host)
                    for _ in range(12):
                        self.assertEqual(command(host, "advance 10s"), "ok")
                        try:
                            port.send(b"RTV1\r\n")
                            port.reply_ending(timeout=0.3)
                        except OSError:
                            # Unplugged by the scenario: back on the same link in a while.
                            port.close()
                            port = reopen(link)
                    self.assertIn("plant:", "\n".join(host.console("show")))
                    port.close()
                    host.stop()

    def test_scenario_events_fire_at_their_instants(self):
        with tempfile.TemporaryDirectory() as folder:
            scenario = write_file(folder, "timeline.yaml", """
timeline:
  - {at: 5s, word: {2: 300}}
  - {at: 10s, online: false}
""")
            with start("--clock", "virtual", "--scenario", scenario) as host:
                port = open_line(host)
                command(host, "advance 4999ms")
                self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")
                command(host, "advance 1ms")
                self.assertEqual(port.ask(b"RTV1\r\n"), b"+30.0 C$\r\n")
                command(host, "advance 5s")
                port.send(b"RTV1\r\n")
                self.assertEqual(port.read(1, timeout=0.3), b"")


class Errors(unittest.TestCase):
    def test_bad_scenarios_are_refused_with_where_and_why(self):
        cases = [
            ("plant:\n  tau_internal: fast\n", ":2:17: plant.tau_internal:"),
            ("plant:\n  tau_intern: 30s\n", ":2:3: plant: unknown key \"tau_intern\""),
            ("timeline:\n  - {at: 1s, wrd: {2: 1}}\n", ':2:14: timeline[0]: unknown action key "wrd"'),
            ("alarms:\n  over_temperature: {limit: 50, input: 4}\n", "alarms.over_temperature.input"),
            ("timeline: [\n", "bad.yaml:"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for text, message in cases:
                path = write_file(folder, "bad.yaml", text)
                status, out, err = run_host("--pty", "--scenario", path)
                self.assertEqual(status, 2, text)
                self.assertIn(path, err, text)
                self.assertIn(message, err, text)
                self.assertNotIn("serving on", out, text)
            status, _, err = run_host("--scenario", os.path.join(folder, "none.yaml"))
            self.assertEqual(status, 2)
            self.assertIn("none.yaml: cannot open", err)

    def test_bad_control_commands_change_nothing(self):
        cases = [
            ("frobnicate", 'error: unknown command "frobnicate" (try help)'),
            ("word 22=1", "error: word 22 is outside the image (0 to 21)"),
            ("alarm 4 on", "error: expected alarm N on|off, with N one of 1, 2, 3, 6, 7, 8"),
            ("alarm 1 maybe", "error: expected alarm N on|off, with N one of 1, 2, 3, 6, 7, 8"),
            ("advance soon", "error: expected advance DURATION, such as 250ms, 30s or 2m, at most 10000h"),
            ("advance 1s", "error: advance needs --clock virtual"),
            ("fault", "error: fault needs a kind: delay, drop, drop-rate, corrupt, split, garbage, reply, stall, unplug or clear"),
            ("fault drop", "error: expected fault drop N, N from 0 to 1000000"),
            ("fault drop-rate 1.5", "error: expected fault drop-rate P, P from 0 to 1"),
            ("fault split 0 10", "error: expected fault split N MS, N from 1 to 64, MS from 0 to 60000"),
            ("fault corrupt 1 twice", "error: expected fault corrupt N [cut], N from 0 to 1000000"),
            ("fault stall forever", "error: expected fault stall DURATION, DURATION at most 24h"),
            ("fault jam", 'error: unknown fault "jam" (try help)'),
            ("start now", "error: start takes no argument"),
            ("start", "error: the image is still: no plant to start or stop (--still)"),
            ("@other show", 'error: no instrument "other" (there are unit)'),
        ]
        with start() as host:
            before = host.console("show")
            port = open_line(host)
            for line, message in cases:
                self.assertEqual(command(host, line), message, line)
            self.assertEqual(host.console("show"), before)
            self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")

    def test_bad_rig_options(self):
        cases = [
            (["--instrument", "a", "--instrument", "a"], "--instrument a is given twice"),
            (["--instrument", "a,colour=red"], "expected link=, serial=, tcp=, rfc2217=, scenario=, log=, framing=, upstream= or upstream_timeout="),
            (["--instrument", "a,tcp=70000"], "tcp= takes [ADDRESS:]PORT with PORT 0 to 65535"),
            (["--instrument", "a,tcp=0,rfc2217=0"], "one tcp= or rfc2217= at most"),
            (["--instrument", "a,rfc2217=0,serial=/dev/null"], "link=, serial=, tcp= and rfc2217= exclude each other"),
            (["--instrument", "a,tcp=192.0.2.1:0"], "is not loopback: anyone who reaches it"),
            (["--instrument", "a,tcp=nowhere:0"], 'line address "nowhere" is not an IP address'),
            (["--instrument", "a b"], "--instrument needs a name"),
            (["--instrument", "a", "--log", "a.log"], "give link=, serial= and log= to each"),
            (["--clock", "fast"], "--clock takes real or virtual"),
            (["--seed", "-1"], "--seed takes a whole number"),
        ]
        for args, message in cases:
            status, _, err = run_host(*args)
            self.assertEqual(status, 2, args)
            self.assertIn(message, err, args)


if __name__ == "__main__":
    unittest.main()
