"""The client against the real tesmora-host: start, control, state, events, stop."""

import json
import os
import signal
import socket

import pytest
import serial

import tesmora_rig as api


def raw_lines(rig, *lines):
    """Sends each line on a fresh control socket connection; the answers, one a line."""
    with socket.socket(socket.AF_UNIX) as client:
        client.connect(rig.control_socket)
        stream = client.makefile("rwb")
        answers = []
        for line in lines:
            stream.write(line + b"\n")
            stream.flush()
            answers.append(json.loads(stream.readline()))
        return answers


def ask(port, command=b"RTV1\r\n"):
    with serial.serial_for_url(port, timeout=2) as line:
        line.write(command)
        return line.read_until(b"\n")


def test_a_pty_line_answers_and_control_changes_the_state(tesmora_rig):
    rig = tesmora_rig(clock="virtual")
    assert os.path.realpath(rig.port("unit")).startswith("/dev/pts/")
    assert ask(rig.port("unit")) == b"+25.3 C$\r\n"
    rig.set_word("unit", 2, 300)
    assert rig.state("unit")["words"][2] == 300
    rig.set_flag("unit", 7, 1)
    assert rig.state("unit")["flags"][7] == 1
    rig.alarm("unit", 1, True)
    assert rig.state("unit")["flags"][1] == 1
    assert "port: " in rig.control("unit", "show")


def test_the_virtual_clock_moves_only_on_advance(tesmora_rig):
    rig = tesmora_rig(clock="virtual")
    rig.start_unit("unit")
    rig.advance(90)
    plant = rig.state()["plant"]
    assert plant["running"] and plant["seconds"] == 90.0
    rig.stop_unit("unit")
    assert not rig.state()["plant"]["running"]


def test_advance_until_returns_the_plant_seconds_reached_or_raises_at_its_bound(tesmora_rig):
    rig = tesmora_rig(clock="virtual")
    rig.set_word("unit", 21, 400)               # set point in effect 40.0 C
    rig.start_unit("unit")
    reached = rig.advance_until("process >= 39")
    state = rig.state()
    assert state["plant"]["seconds"] == pytest.approx(reached)
    assert state["plant"]["process"] >= 39 and 100 < reached < 1800
    with pytest.raises(api.ControlError) as unmet:
        rig.advance_until("process > 60", within=90)
    assert "did not hold within 1m30s" in unmet.value.error
    assert rig.snapshot()["plantMicros"] == round((reached + 90) * 1e6)
    for pace in (lambda: rig.speed(10), rig.pause, rig.resume):
        with pytest.raises(api.ControlError) as refused:
            pace()
        assert "needs --clock real" in refused.value.error


@pytest.mark.parametrize("clock", ["virtual", "real"])
def test_an_alarm_comes_5s_of_plant_time_after_the_master_sends_str1(tesmora_rig, tmp_path,
                                                                      clock):
    scenario = tmp_path / "react.yaml"
    scenario.write_text(
        "timeline:\n  - {when: command STR1, delay: 5s, alarm: {input: 2, state: on}}\n")
    rig = tesmora_rig(clock=clock, scenario=scenario, events=True,
                      **({"speed": 100} if clock == "real" else {}))
    assert ask(rig.port(), b"STR1\r\n") == b"$\r\n"
    sent = rig.wait_for(lambda e: e["kind"] == "chunk")
    if clock == "virtual":
        rig.advance(4.9)
        assert rig.state()["flags"][2] == 0
        rig.advance(0.1)
    fired = rig.wait_for(lambda e: e["kind"] == "control" and e["command"] == "alarm 2 on",
                         timeout=5, plant_timeout=10)
    assert fired["plant_us"] == sent["plant_us"] + 5_000_000
    assert rig.state()["flags"][2] == 1


def test_the_unit_stops_at_the_tick_the_process_passes_45_on_either_clock(tesmora_rig, tmp_path):
    scenario = tmp_path / "stop.yaml"
    scenario.write_text("start:\n  words: {0: 200, 2: 200, 21: 600}\n  running: true\n"
                        "timeline:\n  - {when: process > 45, do: stop}\n")
    virtual = tesmora_rig(clock="virtual", scenario=scenario)
    tick = virtual.advance_until("stopped", within=3600)
    real = tesmora_rig(scenario=scenario, speed=1000, events=True)
    stop = real.wait_for(lambda e: e["kind"] == "control" and e["command"] == "stop",
                         timeout=10, plant_timeout=3600)
    assert stop["plant_us"] == round(tick * 1e6)
    assert real.state()["plant"]["running"] is False


def instruments_now(rig):
    """The snapshot's instruments without their plant time, which the real clock moves."""
    return [{key: value for key, value in instrument.items() if key != "plantMicros"}
            for instrument in rig.snapshot()["instruments"]]


def test_refused_commands_raise_and_change_nothing(tesmora_rig):
    rig = tesmora_rig(instruments=["a", "b"])
    before = instruments_now(rig)
    cases = [
        ("a", "word 99=1", "word 99 is outside the image"),
        ("a", "bogus", "unknown command"),
        (None, "advance 1s", "advance needs --clock virtual"),
        (None, "@c show", 'no instrument "c"'),
        (None, "show", "several instruments"),
    ]
    for name, command, message in cases:
        with pytest.raises(api.ControlError) as refused:
            rig.control(name, command)
        assert message in refused.value.error, command
    with pytest.raises(KeyError):
        rig.port("c")
    assert instruments_now(rig) == before


def test_control_answers_and_refuses_as_the_json_request_does(tesmora_rig):
    # control() sends a command as a text line where that means the same as the JSON request.
    rig = tesmora_rig(clock="virtual")
    commands = ["help", "show", "word 2=-41", "  show", "frobnicate", "word 99=1", "",
                "   ", "show\nshow", "word 2=1\r", "{show}", " {", "word 2=\u00e9", "show\0"]
    for command in commands:
        answer = rig.request({"command": command})
        if answer["ok"]:
            assert rig.control(command) == answer["answer"], command
        else:
            with pytest.raises(api.ControlError) as refused:
                rig.control(command)
            assert refused.value.error == answer["error"], command
    # Over the line bound it is refused whole, and the next command is answered as ever.
    with pytest.raises(api.ControlError) as refused:
        rig.control("word 2=" + "1" * 5000)
    assert "4096" in refused.value.error
    assert rig.control("word 2=7") == ""
    assert rig.state()["words"][2] == 7


def test_bad_json_lines_get_an_error_each(tesmora_rig):
    rig = tesmora_rig()
    cases = [
        (b'{"command": "show"', "malformed JSON"),
        (b'{"command": 5}', '"command" takes a string'),
        (b'{"command": "show\\nshow"}', "a command is one line"),
        (b'{"snapshot": false}', '"snapshot" takes true'),
        (b'{"events": "yes"}', '"events" takes true or false'),
        (b'{"events": true, "since": 0}', '"since" takes a whole number from 1 to'),
        (b'{"events": true, "since": "1"}', '"since" takes a whole number from 1 to'),
        (b'{"events": true, "since": 1e3}', '"since" takes a whole number from 1 to'),
        (b'{"events": true, "since": 18446744073709551615}', '"since" takes a whole number'),
        (b'{"events": false, "since": 1}', 'with "events": true'),
        (b'{"since": 1}', "expected {\"command\""),
        (b'{"colour": "red"}', "expected {\"command\""),
        (b'{"command": "show", "snapshot": true}', "expected {\"command\""),
        (b'{"command": "word 99=1"}', "word 99 is outside the image"),
    ]
    before = instruments_now(rig)
    answers = raw_lines(rig, *[line for line, _ in cases])
    for (line, message), answer in zip(cases, answers):
        assert answer["ok"] is False, line
        assert message in answer["error"], line
    assert instruments_now(rig) == before
    # The text form goes on working beside them, and an id comes back.
    [answered] = raw_lines(rig, b'{"id": 7, "command": "online 1"}')
    assert answered == {"ok": True, "answer": "", "id": 7, "seq": answered["seq"]}
    assert isinstance(answered["seq"], int)


def test_wait_for_takes_the_next_matching_event(tesmora_rig):
    rig = tesmora_rig(events=True)
    assert ask(rig.port()) == b"+25.3 C$\r\n"
    sent = rig.wait_for(lambda e: e["kind"] == "sent")
    assert sent["bytes"] == "+25.3 C$\r\n" and sent["turnaround_us"] >= 0
    with pytest.raises(TimeoutError):
        rig.wait_for(lambda e: e["kind"] == "sent", timeout=0.3)
    rig.control(None, "online 0")
    control = rig.wait_for(lambda e: e["kind"] == "control")
    assert control["command"] == "online 0" and control["answer"] == "ok"


def test_events_are_seen_from_the_start_whether_watched_or_not(tesmora_rig):
    watched, unwatched = tesmora_rig(events=True), tesmora_rig()
    for rig in (watched, unwatched):
        # Send a line, then wait for its event: nobody watched the second rig as it came.
        assert ask(rig.port()) == b"+25.3 C$\r\n"
        rig.control(None, "online 1")
        assert rig.wait_for(lambda e: e["kind"] == "chunk")["bytes"] == "RTV1\r\n"
        assert rig.wait_for(lambda e: e["kind"] == "control")["command"] == "online 1"
    # Every event once, in order, none missed between: their seqs run on one by one.
    unwatched.clear_events()
    assert ask(unwatched.port()) == b"+25.3 C$\r\n"
    unwatched.control(None, "online 0")
    seen = []
    for event in unwatched.events(timeout=5):
        seen.append(event)
        if event["kind"] == "control":
            break
    seqs = [event["seq"] for event in seen]
    assert seqs == list(range(seqs[0], seqs[0] + len(seqs)))
    assert {"chunk", "reply", "sent", "control"} <= {event["kind"] for event in seen}
    # After a reset of a rig nobody watches, the events go on from the reset's own.
    fresh = tesmora_rig()
    fresh.control(None, "online 0")
    fresh.reset()
    reset = fresh.wait_for(lambda e: e["kind"] == "control")
    assert reset["command"] == "reset" and fresh.snapshot()["seq"] >= reset["seq"]

def test_a_rig_that_cannot_start_says_why():
    with pytest.raises(api.RigError, match="unknown option --colour"):
        api.start(extra_args=["--colour"])
    with pytest.raises(ValueError):
        api.start(clock="fast")


def test_the_console_the_transcript_and_a_control_socket_of_ones_own(tesmora_rig, tmp_path):
    control = tmp_path / "rig.sock"
    rig = tesmora_rig(console=True, transcript=True, control=control)
    assert rig.control_socket == str(control) and control.is_socket()
    assert rig.console("word 2=-41") == ["ok"]
    assert ask(rig.port()) == b"-04.1 C$\r\n"
    shown = rig.console("show")
    assert shown[-1] == "ok" and any(line.startswith("word 2 = -41 ") for line in shown)
    assert rig.console("word 99=1")[-1].startswith("error: word 99 is outside the image")
    assert rig.control("word 2=7") == ""  # the socket beside the console
    assert "> RTV1\\r\\n" in rig.stdout and "< -04.1 C$\\r\\n" in rig.stdout
    rig.stop(signal.SIGTERM)
    assert not control.exists()
    # Without a console or a transcript: no stdin, and only the start-up line printed.
    quiet = tesmora_rig()
    ask(quiet.port())
    with pytest.raises(api.RigError, match="console=True"):
        quiet.console("show")
    printed = quiet.stdout
    assert api.parse_events_so_far(printed[1]) >= 0
    assert len(printed) == 2
    # The serving line names the pseudo-terminal's link, what the master opens.
    assert api.parse_serving(printed[0]) == (None, quiet.port())
    assert os.path.islink(quiet.port())


def test_a_runner_stderr_elsewhere_and_a_host_run_to_its_end(tmp_path):
    with api.start(runner=["env", "TESMORA_RUNNER=1"]) as rig:
        assert ask(rig.port()) == b"+25.3 C$\r\n"
    with pytest.raises(api.RigError, match="status 1"):
        api.start(runner=["false"])
    diagnostics = tmp_path / "stderr.txt"
    with open(diagnostics, "w") as stderr, pytest.raises(api.RigError):
        api.start(instruments={"unit": {"serial": "/nonexistent/tty"}}, stderr=stderr)
    assert "cannot open /nonexistent/tty" in diagnostics.read_text()
    version = api.run("--version")
    assert (version.returncode, version.stderr) == (0, b"")
    assert version.stdout.startswith(b"tesmora-host ")
    session = api.run(input=b"RTV1\n")
    assert b"< +25.3 C$\\r\\n" in session.stdout
    assert api.run("--colour").returncode == 2


def test_the_fixture_reports_the_rigs_stderr_on_failure(pytester):
    pytester.makepyfile("""
        def test_fails(tesmora_rig):
            rig = tesmora_rig(instruments={"unit": {"rfc2217": True}}, events=True)
            import serial
            line = serial.serial_for_url(rig.port("unit"), baudrate=19200, timeout=1)
            rig.wait_for(lambda e: e["kind"] == "line" and "warning" in e["text"])
            line.close()
            assert False
    """)
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*tesmora-host 1 stderr*", "*warning: the master's line is 19200 8N1*"])


def test_the_host_is_looked_for_in_the_environment_then_on_path(tmp_path, monkeypatch):
    on_path = tmp_path / "bin" / "tesmora-host"
    on_path.parent.mkdir()
    on_path.write_text("#!/bin/sh\n")
    on_path.chmod(0o755)
    named = tmp_path / "named-host"
    named.write_text("#!/bin/sh\n")
    named.chmod(0o755)
    monkeypatch.setenv("PATH", str(on_path.parent))
    monkeypatch.setenv("TESMORA_HOST", str(named))
    assert api.find_host() == str(named)
    monkeypatch.delenv("TESMORA_HOST")
    assert api.find_host() == str(on_path)
    monkeypatch.setenv("TESMORA_HOST", str(tmp_path / "missing"))
    with pytest.raises(FileNotFoundError, match="not an executable"):
        api.find_host()


def test_a_host_found_nowhere_is_an_error_naming_where_it_looked(tmp_path, monkeypatch):
    folders = [tmp_path / "a", tmp_path / "b"]
    for folder in folders:
        folder.mkdir()
    monkeypatch.delenv("TESMORA_HOST", raising=False)
    monkeypatch.setenv("PATH", os.pathsep.join(str(folder) for folder in folders))
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as failure:
        api.find_host()
    message = str(failure.value)
    assert "$TESMORA_HOST is not set" in message
    assert f"not on PATH ({folders[0]}, {folders[1]})" in message
    assert str(tmp_path / "build" / "default" / "tesmora-host") in message


def test_the_host_search_goes_in_its_documented_order(tmp_path, monkeypatch):
    # Each place in the order searched; with each found one removed, the next is found.
    def host(path):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("#!/bin/sh\n")
        path.chmod(0o755)
        return path

    named = host(tmp_path / "named-host")
    on_path = host(tmp_path / "bin" / "tesmora-host")
    working = tmp_path / "outer" / "inner"
    in_working = host(working / "build" / "default" / "tesmora-host")
    in_working_release = host(working / "build" / "release" / "tesmora-host")
    in_parent = host(tmp_path / "outer" / "build" / "default" / "tesmora-host")
    monkeypatch.chdir(working)
    monkeypatch.setenv("TESMORA_HOST", str(named))
    monkeypatch.setenv("PATH", str(on_path.parent))
    order = [named, on_path, in_working, in_working_release, in_parent]
    for found in order:
        assert api.find_host() == str(found)
        if found == named:
            monkeypatch.delenv("TESMORA_HOST")
        else:
            found.unlink()
    with pytest.raises(FileNotFoundError):
        api.find_host()


def test_a_rig_that_fails_while_serving_raises_on_use_and_on_stop():
    # A pseudo-terminal's slave as the serial device: closing the master side makes the
    # device vanish, and the rig ends with status 1.
    device_side, rig_side = os.openpty()
    rig = api.start(instruments={"unit": {"serial": os.ttyname(rig_side)}})
    os.close(device_side)
    rig.process.wait(timeout=10)
    with pytest.raises(api.RigError):
        rig.control(None, "show")
    with pytest.raises(api.RigError, match="status 1:\n.*the serial channel has gone"):
        rig.stop()
    rig.stop()  # once stopped, again does nothing
    os.close(rig_side)


def test_the_helpers_conveniences(tesmora_rig):
    rig = tesmora_rig(events=True)
    # A pseudo-terminal's port is a link of its own, the same path after an unplug.
    path = rig.port()
    assert os.path.islink(path) and os.path.realpath(path).startswith("/dev/pts/")
    assert ask(path) == b"+25.3 C$\r\n"
    rig.fault("unplug 200ms")
    rig.wait_for(lambda e: e["kind"] == "link" and e["text"] == "online")
    assert ask(path) == b"+25.3 C$\r\n"
    # The name is left out for the only instrument, on every helper.
    rig.set_word(20, 300)
    rig.set_flag("unit", 7, 1)
    rig.alarm(3)
    rig.alarm(1, False)
    rig.start_unit()
    state = rig.state()
    assert state["words"][20] == 300 and state["plant"]["running"]
    assert state["flags"][7] == 1 and state["flags"][3] == 1 and state["flags"][1] == 0
    with pytest.raises(TypeError):
        rig.set_word(2)
    # One base class for what the client raises.
    with pytest.raises(api.RigError):
        rig.control("word 99=1")
    with pytest.raises(api.UnknownInstrument) as unknown:
        rig.fault("nobody", "drop 1")
    assert isinstance(unknown.value, KeyError) and isinstance(unknown.value, api.RigError)


def test_the_dashboard_token_and_the_history_through_it(tesmora_rig):
    try:
        rig = tesmora_rig(extra_args=["--http", "127.0.0.1:0"])
    except api.RigError as error:
        if "built without the dashboard" not in str(error):
            raise
        pytest.skip("this tesmora-host has no dashboard")
    assert rig.dashboard_token and rig.dashboard.endswith("#token=" + rig.dashboard_token)
    history = rig.history(window=60)
    assert history["type"] == "history" and history["instrument"] == "unit"
    assert len(history["seconds"]) == len(history["process"]) > 0
