"""tesmora-host campaign from the user's side: the example master run unchanged through the
built-in sweep, and copies of it broken in one way each, every one caught by the property it
breaks; a campaign file's expectation; the JUnit read by a real consumer (junitparser); the
errors of bad input."""

import os
import signal
import subprocess
import sys
import tempfile
import unittest

from junitparser import JUnitXml

HOST = os.environ["TESMORA_HOST"]
EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "bath_master.py")
HANG_GUARD = 300  # seconds: the whole campaign, never a time the test asserts

# Each broken copy: the property it breaks, the sweep case that shows it, and the edit that
# breaks it (a line of the example replaced).
BROKEN = [
    ("alive", "stall",
     "        except NoReply as failed:",
     "        except ArithmeticError as failed:  # a unit that does not answer ends the master"),
    ("asks again", "stall",
     '            print(f"no reply: {failed}", file=sys.stderr, flush=True)',
     '            print(f"no reply: {failed}", file=sys.stderr, flush=True)\n'
     "            time.sleep(10**6)  # gives up polling after one failed round"),
    ("recovers", "stall",
     '            print(f"no reply: {failed}", file=sys.stderr, flush=True)',
     '            print(f"no reply: {failed}", file=sys.stderr, flush=True)\n'
     "            pause *= 8  # backs off and never comes back to its pace"),
    ("frames its lines", "drop",
     '        wire = (command + argument + "\\r\\n").encode("ascii")',
     '        wire = (command + argument + "\\r\\n").encode("ascii")\n'
     '        retry = (command + argument + "\\n").encode("ascii")  # retries end in LF only'),
]


def master_copy(folder, name, old, new):
    """A copy of the example master with `old` replaced by `new`; its path."""
    with open(EXAMPLE) as example:
        text = example.read()
    text = text.replace("        time.sleep(0.5)\n", "        time.sleep(pause)\n")
    text = text.replace("    master = BathMaster(argv[1])\n",
                        "    master = BathMaster(argv[1])\n    pause = 0.5\n")
    if "retry =" in new:
        text = text.replace("                self.line.write(wire)\n",
                            "                self.line.write(retry if attempts else wire)\n")
    assert old in text, old
    path = os.path.join(folder, name + ".py")
    with open(path, "w") as copy:
        copy.write(text.replace(old, new))
    return path


def campaign(*arguments, folder):
    """Runs tesmora-host campaign; its exit status, its stdout and the JUnit it wrote."""
    junit = os.path.join(folder, "results.xml")
    done = subprocess.run([HOST, "campaign", *arguments, "--junit", junit],
                          capture_output=True, text=True, timeout=HANG_GUARD)
    results = JUnitXml.fromfile(junit) if os.path.exists(junit) else None
    return done, results


def cases_of(results):
    return {case.name: case for suite in [results] for case in suite}


def master_command(path):
    return f"{sys.executable} {path} {{port}}"


class Sweep(unittest.TestCase):
    def test_the_sound_master_holds_every_case_and_junitparser_reads_each(self):
        with tempfile.TemporaryDirectory() as folder:
            done, results = campaign("--master", master_command(EXAMPLE), folder=folder)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            cases = cases_of(results)
            self.assertEqual(sorted(cases), sorted(SWEEP_CASES))
            for name, case in cases.items():
                self.assertEqual(case.result, [], name)
                self.assertIn("process", case.system_out, name)  # the master's own stdout
            lines = done.stdout.splitlines()
            self.assertEqual(len(lines), len(SWEEP_CASES) + 1)
            self.assertTrue(all(line.startswith("held ") for line in lines[:-1]), lines)
            self.assertRegex(lines[-1], rf"^{len(SWEEP_CASES)} cases: {len(SWEEP_CASES)} held, "
                                        r"0 failed in [\d.]+ s$")

    def test_each_broken_master_is_caught_by_the_property_it_breaks(self):
        with tempfile.TemporaryDirectory() as folder:
            # Short bounds, so that a master that stops asking is told quickly.
            campaign_file = os.path.join(folder, "short.campaign.yaml")
            with open(campaign_file, "w") as file:
                file.write("within: 4s\nsweep: [drop, stall, unplug]\n")
            for prop, case_name, old, new in BROKEN:
                with self.subTest(prop):
                    master = master_copy(folder, prop.replace(" ", "_"), old, new)
                    report = os.path.join(folder, "report-" + prop.replace(" ", "_"))
                    done, results = campaign(campaign_file, "--master", master_command(master),
                                             "--case", case_name, "--report", report,
                                             folder=folder)
                    self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                    case = cases_of(results)[case_name]
                    failure = case.result[0]
                    self.assertEqual(failure.type, prop, failure.message)
                    self.assertIn(f"FAILED  {case_name}  {prop}: ", done.stdout)
                    # The failure's folder: the recording and its trace page, the master's words.
                    for part in ["recording.jsonl", "failure.txt", "master-stderr.txt"]:
                        self.assertTrue(os.path.exists(os.path.join(report, case_name, part)))
                    if prop == "alive":
                        self.assertRegex(failure.message, r"the master ended with status 1 at "
                                                          r"[\d.]+ s: NoReply: [A-Z]{3}1: ")
                        # Its last words, beside the traffic.
                        recording = os.path.join(report, case_name, "recording.jsonl")
                        with open(recording) as events:
                            self.assertIn('"kind":"master","stream":"stderr","text":"Traceback',
                                          events.read())
                    if prop == "frames its lines":
                        self.assertRegex(failure.message,
                                         r'the master\'s chunk "[A-Z]{3}1\\n" at [\d.]+ s got no '
                                         r"reply: ends in LF only")


class NetworkLine(unittest.TestCase):
    def test_on_a_tcp_line_the_master_is_given_its_url_by_name(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "tcp-rig.yaml"), "w") as file:
                file.write("instruments:\n  bath:\n    tcp: 0\n")
            path = os.path.join(folder, "tcp.campaign.yaml")
            with open(path, "w") as file:
                file.write("rig: tcp-rig.yaml\nsweep: [drop, unplug]\n")
            # The master prints the port it was given, then polls as always.
            master = master_copy(folder, "says_port", "    master = BathMaster(argv[1])\n",
                                 "    print(argv[1], flush=True)\n"
                                 "    master = BathMaster(argv[1])\n")
            done, results = campaign(path, "--master", f"{sys.executable} {master} {{port:bath}}",
                                     folder=folder)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            for case in cases_of(results).values():
                self.assertRegex(case.system_out, r"^socket://127\.0\.0\.1:\d+\n")
            done, _ = campaign(path, "--master", f"{sys.executable} {master} {{port:other}}",
                               folder=folder)
            self.assertEqual(done.returncode, 2)
            self.assertIn("the master's command names {port:other}, but the rig has no "
                          "instrument other", done.stdout)


class RealUnitBehind(unittest.TestCase):
    def test_a_master_is_judged_against_a_unit_behind_the_rig(self):
        # A second tesmora-host stands in for the unit, on a TCP line of its own.
        unit = subprocess.Popen([HOST, "--instrument", "unit,tcp=0", "--quiet"],
                                stdout=subprocess.PIPE, text=True)
        try:
            url = unit.stdout.readline().split()[-1]
            with tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "proxy-rig.yaml"), "w") as file:
                    file.write(f"instruments:\n  bath:\n    upstream: {url}\n")
                path = os.path.join(folder, "proxy.campaign.yaml")
                with open(path, "w") as file:
                    file.write("rig: proxy-rig.yaml\nsweep: [baseline, drop, stall]\n")
                done, results = campaign(path, "--master", master_command(EXAMPLE), "--jobs", "1",
                                         folder=folder)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(sorted(cases_of(results)), ["baseline", "drop", "stall"])
        finally:
            unit.terminate()
            unit.wait(timeout=HANG_GUARD)


SWEEP_CASES = ["baseline", "drop", "corrupt", "corrupt-cut", "garbage", "split", "delay", "stall",
               "unplug", "reply-range", "reply-kind", "reply-empty", "reply-bytes", "offline"]

SUPERVISION = """\
master: {master}
sweep: none
cases:
  - name: stops-on-alarm
    duration: 5s
    scenario:
      timeline:
        - {{at: 1s, alarm: {{input: 3, state: on}}}}
    expect:
      - {{after: alarm 3 on, within: 2s, then: command STP1}}
      - {{never: command SET1}}
"""


class Expectations(unittest.TestCase):
    def test_after_then_holds_for_the_sound_master_and_fails_for_one_that_never_stops(self):
        with tempfile.TemporaryDirectory() as folder:
            never_stops = master_copy(folder, "never_stops", "        self.stop()\n",
                                      "        pass  # forgets to stop the unit\n")
            for master, status in [(EXAMPLE, 0), (never_stops, 1)]:
                with self.subTest(os.path.basename(master)):
                    path = os.path.join(folder, "supervision.campaign.yaml")
                    with open(path, "w") as file:
                        file.write(SUPERVISION.format(master=master_command(master)))
                    done, results = campaign(path, folder=folder)
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    case = cases_of(results)["stops-on-alarm"]
                    if status:
                        self.assertRegex(case.result[0].message,
                                         r"^stops-on-alarm: alarm 3 on came true at [\d.]+ s, "
                                         r"and command STP1 did not within 2.0 s$")
                        self.assertEqual(case.result[0].type,
                                         "after alarm 3 on, within 2s, command STP1")


class Attached(unittest.TestCase):
    def test_a_master_started_by_hand_is_judged_case_after_case_on_one_rig(self):
        with tempfile.TemporaryDirectory() as folder:
            link = os.path.join(folder, "line")
            junit = os.path.join(folder, "results.xml")
            rig = subprocess.Popen([HOST, "campaign", "--attach", link, "--case", "drop",
                                    "--case", "unplug", "--case", "offline", "--junit", junit],
                                   stdout=subprocess.PIPE, text=True)
            self.assertEqual(rig.stdout.readline(), "serving on %s\n" % link)
            # The master keeps the one line open through every case and the resets between.
            master = subprocess.Popen([sys.executable, EXAMPLE, link], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            try:
                out, _ = rig.communicate(timeout=HANG_GUARD)
            finally:
                master.kill()
                master.wait()
            self.assertEqual(rig.returncode, 0, out)
            self.assertRegex(out.splitlines()[-1], r"^3 cases: 3 held, 0 failed in ")
            cases = cases_of(JUnitXml.fromfile(junit))
            self.assertEqual(sorted(cases), ["drop", "offline", "unplug"])


class Interrupted(unittest.TestCase):
    def test_a_stop_signal_ends_the_running_cases_and_runs_no_more(self):
        with tempfile.TemporaryDirectory() as folder:
            pids = os.path.join(folder, "pids")
            # A master that says who it is, so that the test sees it gone.
            master = os.path.join(folder, "master.py")
            with open(master, "w") as file:
                file.write(f"import os, runpy, sys\nopen({pids!r}, 'a').write(f'{{os.getpid()}}\\n')"
                           f"\nsys.argv[0] = {EXAMPLE!r}\nrunpy.run_path({EXAMPLE!r}, "
                           "run_name='__main__')\n")
            rig = subprocess.Popen([HOST, "campaign", "--master", f"{sys.executable} {master} "
                                    "{port}", "--jobs", "2"], stdout=subprocess.PIPE, text=True)
            first = rig.stdout.readline()  # a case has ended: the next ones are under way
            self.assertTrue(first.startswith("held "), first)
            rig.send_signal(signal.SIGTERM)
            out, _ = rig.communicate(timeout=HANG_GUARD)
            self.assertEqual(rig.returncode, 1, out)
            self.assertIn("interrupted: ", out)
            self.assertRegex(out.splitlines()[-1], rf"^{len(SWEEP_CASES)} cases: ")
            with open(pids) as started:
                for pid in started.read().split():
                    with self.assertRaises(ProcessLookupError):
                        os.kill(int(pid), 0)


class BadInput(unittest.TestCase):
    def test_bad_campaigns_exit_2_saying_where_and_why(self):
        table = [
            ("cases:\n  - {name: short}\n",
             r"FILE:3:5: cases\[0\]: case short needs a duration"),
            ("sweep: [unplug, yank]\n",
             r"FILE:2:17: sweep\[1\]: no sweep case \"yank\" \(the sweep has baseline, drop"),
            ("cases:\n  - {name: a, duration: 2s, expect: [{after: running}]}\n",
             r"FILE:3:38: cases\[0\].expect\[0\]: expected \{after: CONDITION, within"),
            ("cases:\n  - {name: a, duration: 2s, expect: [{never: hot}]}\n",
             r"FILE:3:46: cases\[0\].expect\[0\].never: expected a condition"),
            ("attach: /tmp/never-served\n",
             r"give the master's command line \(--master COMMAND, or master: in FILE\), or "),
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "bad.campaign.yaml")
            for text, reason in table:
                with self.subTest(text):
                    with open(path, "w") as file:
                        file.write(f"master: {sys.executable} -c pass\n" + text)
                    done, _ = campaign(path, folder=folder)
                    self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                    self.assertRegex(done.stderr.replace(path, "FILE"),
                                     r"^tesmora-host campaign: " + reason)

    def test_a_master_that_cannot_start_exits_2(self):
        with tempfile.TemporaryDirectory() as folder:
            done, _ = campaign("--master", "/nonexistent/master {port}", "--case", "baseline",
                               folder=folder)
            self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
            self.assertIn("cannot start the master \"/nonexistent/master\"", done.stdout)


if __name__ == "__main__":
    unittest.main()
