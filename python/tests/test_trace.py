"""The fixture's traces: --tesmora-trace keeps a test's recording, stderr and trace page in a
folder named after it, for failing tests (retain-on-failure) or every test (on)."""

import json
import os
import re
import shlex

import pytest

import tesmora_rig as api

# A rig built without the dashboard has no trace page to write: the fixture says so instead.
HAS_VIEW = api.run("view", "--help").returncode == 0

# The suites' helper: RTV1 asked on the rig's line, its reply (or what came within `timeout`).
ASK = """
    import serial

    def ask(rig, timeout=2):
        with serial.serial_for_url(rig.port(), timeout=timeout) as line:
            line.write(b"RTV1\\r\\n")
            return line.read_until(b"\\n")
"""

SUITE = ASK + """

    def test_passes(tesmora_rig):
        assert ask(tesmora_rig(clock="virtual")).endswith(b"$\\r\\n")

    def test_fails(tesmora_rig):
        rig = tesmora_rig(clock="virtual")
        rig.fault(None, "drop 1")
        assert ask(rig) == b"+25.3 C$\\r\\n"

    def test_two_rigs_fail(tesmora_rig):
        tesmora_rig(instruments=["a"])
        tesmora_rig(instruments=["b"])
        assert False
"""


def embedded_events(page):
    """The events a trace page holds, as objects."""
    text = page.read_text()
    data = re.search(r'<script type="application/json" id="tesmora-trace">(.*?)</script>', text, re.S)
    return json.loads(data.group(1))["events"]


@pytest.mark.parametrize("mode, kept", [
    ("retain-on-failure", {"test_fails", "test_two_rigs_fail"}),
    ("on", {"test_passes", "test_fails", "test_two_rigs_fail"}),
    ("off", set()),
])
def test_the_traces_kept_are_those_the_mode_names(pytester, mode, kept):
    pytester.makepyfile(test_suite=SUITE)
    result = pytester.runpytest_subprocess(f"--tesmora-trace={mode}", "--tesmora-trace-dir=traces")
    result.assert_outcomes(passed=1, failed=2)
    traces = pytester.path / "traces"
    folders = {p.name for p in traces.iterdir()} if traces.exists() else set()
    assert folders == {f"test_suite.py-{name}" for name in kept}
    if mode == "off":
        return
    files = ("recording.jsonl", "stderr.txt") + (("trace.html",) if HAS_VIEW else ())
    failed = traces / "test_suite.py-test_fails"
    assert sorted(p.name for p in failed.iterdir()) == list(files)
    recorded = [json.loads(line) for line in (failed / "recording.jsonl").read_text().splitlines()]
    assert "drop (0 left)" in {e.get("text") for e in recorded if e["kind"] == "fault"}
    if HAS_VIEW:
        result.stdout.fnmatch_lines(["*tesmora-host trace*", f"*{failed / 'trace.html'}"])
        assert embedded_events(failed / "trace.html") == recorded
    else:
        result.stdout.fnmatch_lines(["*tesmora-host trace*", "*no trace page: *built without the dashboard*"])
    two = sorted(p.name for p in (traces / "test_suite.py-test_two_rigs_fail").iterdir())
    assert two == [f"rig{n}-{f}" for n in (1, 2) for f in files]


def test_the_folder_is_named_after_the_tests_path_and_parameters(pytester):
    pytester.makepyfile(**{"checks/test_line": """
        import pytest

        @pytest.mark.parametrize("device", ["/dev/a", "/dev/b"])
        def test_fails(tesmora_rig, device):
            tesmora_rig()
            assert False
    """})
    pytester.runpytest_subprocess("--tesmora-trace=retain-on-failure").assert_outcomes(failed=2)
    folders = sorted(p.name for p in (pytester.path / "tesmora-traces").iterdir())
    assert folders == ["checks-test_line.py-test_fails-dev-a", "checks-test_line.py-test_fails-dev-b"]


def test_a_passing_test_removes_what_an_earlier_failing_run_left(pytester):
    pytester.makepyfile(test_flaky="""
        import os

        def test_once_failed(tesmora_rig):
            tesmora_rig()
            assert os.path.exists("passes-now")
    """)
    assert pytester.runpytest_subprocess("--tesmora-trace=retain-on-failure").ret == 1
    folder = pytester.path / "tesmora-traces" / "test_flaky.py-test_once_failed"
    assert (folder / "recording.jsonl").exists()
    (pytester.path / "passes-now").touch()
    assert pytester.runpytest_subprocess("--tesmora-trace=retain-on-failure").ret == 0
    assert not folder.exists()


SHARED_SUITE = ASK + """

    def test_first_fails(tesmora_shared_rig):
        rig = tesmora_shared_rig(clock="virtual")
        rig.control(None, "word 20=11")
        rig.fault(None, "drop 1")
        assert ask(rig, timeout=0.5) == b"+25.3 C$\\r\\n"

    def test_second_fails(tesmora_shared_rig):
        rig = tesmora_shared_rig(clock="virtual")
        rig.control(None, "word 20=22")
        rig.reset()                      # a reset of the test's own: the trace starts before it
        rig.fault(None, "drop 1")
        assert ask(rig, timeout=0.5) == b"+25.3 C$\\r\\n"

    def test_third_passes(tesmora_shared_rig):
        rig = tesmora_shared_rig(clock="virtual")
        rig.control(None, "word 20=33")
"""


def test_a_failing_test_on_the_shared_rig_leaves_the_part_of_the_recording_it_saw(pytester):
    pytester.makepyfile(test_shared=SHARED_SUITE)
    result = pytester.runpytest_subprocess("--tesmora-trace=retain-on-failure",
                                           "--tesmora-trace-dir=traces")
    result.assert_outcomes(passed=1, failed=2)
    traces = pytester.path / "traces"
    assert {p.name for p in traces.iterdir()} == {"test_shared.py-test_first_fails",
                                                   "test_shared.py-test_second_fails"}
    # (the test, the commands its trace holds, in order, and those of other tests it must not)
    cases = [
        ("test_first_fails", ["word 20=11", "fault drop 1"], ["word 20=22", "word 20=33"]),
        ("test_second_fails", ["reset", "word 20=22", "reset", "fault drop 1"],
         ["word 20=11", "word 20=33"]),
    ]
    for test, commands, foreign in cases:
        folder = traces / f"test_shared.py-{test}"
        recorded = [json.loads(line) for line in (folder / "recording.jsonl").read_text().splitlines()]
        assert recorded[0]["kind"] == "start", test
        seen = [e["command"] for e in recorded if e["kind"] == "control"]
        assert seen == commands, test
        assert not set(seen) & set(foreign), test
        assert "drop (0 left)" in {e.get("text") for e in recorded if e["kind"] == "fault"}, test
        if HAS_VIEW:
            assert embedded_events(folder / "trace.html") == recorded, test
            result.stdout.fnmatch_lines([f"*{folder / 'trace.html'}"])


def test_a_runner_runs_every_rig_and_its_view_into_a_folder_named_outside_ascii(pytester,
                                                                                  monkeypatch):
    # The runner notes each command it runs, then runs it (through $TESMORA_RUNNER's words,
    # wine for tesmora-host.exe, which the option replaces).
    runs = pytester.path / "runs.txt"
    script = pytester.path / "run rig ü.sh"
    script.write_text('#!/bin/sh\nprintf "%s\\n" "$*" >> "$TESMORA_RUNS"\nexec "$@"\n')
    script.chmod(0o755)
    outer = os.environ.get("TESMORA_RUNNER", "")
    monkeypatch.setenv("TESMORA_RUNS", str(runs))
    pytester.makepyfile(test_suite=SUITE)
    result = pytester.runpytest_subprocess(
        "--tesmora-trace=retain-on-failure", "--tesmora-trace-dir=traces dir ü",
        "--tesmora-runner", shlex.join([str(script)]) + " " + outer)
    result.assert_outcomes(passed=1, failed=2)
    assert "INTERNALERROR" not in result.stdout.str()
    commands = runs.read_text(encoding="utf-8").splitlines()
    assert len([c for c in commands if " view " not in c]) == 4  # the suite's four rigs
    failed = pytester.path / "traces dir ü" / "test_suite.py-test_fails"
    if HAS_VIEW:
        assert [c for c in commands if " view " in c and "test_fails" in c]
        assert embedded_events(failed / "trace.html")
    else:
        assert (failed / "recording.jsonl").exists()
