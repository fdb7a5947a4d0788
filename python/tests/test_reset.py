"""reset against the real tesmora-host: after a test has moved the plant, written words,
injected faults, advanced time and sent bad lines, the snapshot is the first one again (the real
clock's micros aside) with the masters still connected; one instrument reset alone is its first
snapshot again while the rig's clock and the other instrument go on, and the recording replays;
and the shared fixture hands the next test a reset rig in the same process."""

import json
import pathlib
import re
import subprocess

import pytest
import serial

import tesmora_rig as api
from conftest import has_dashboard

SCENARIO = """\
plant:
  noise: {temperature: 0.05, flow: 0.1, pressure: 0.01, seed: 7}
alarms:
  over_temperature: {limit: 45.0, input: 1}
timeline:
  - {at: 10s, word: {21: 500}}
  - {at: 20s, fault: drop 1}
"""


CONTROL_DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "control.md"
# The rig's own keys of the snapshot; any other is each instrument's.
RIG_KEYS = ("speed", "paused", "plantMicros")
TABLE_SCENARIO = """\
timeline:
  - {at: 10s, word: {12: 77}}
  - {when: command STR1, delay: 5s, word: {13: 5}}
"""


def reset_table():
    """The rows of docs/control.md's table of what a reset restores: (what, changed by, read
    from), each a list of its cell's quoted texts, "the master sends" kept as a marker."""
    section = CONTROL_DOC.read_text().split("\n## What a reset restores\n", 1)[1]
    rows = []
    for line in section.split("\n## ", 1)[0].splitlines():
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if len(cells) != 4 or cells[0] in ("what", "---"):
            continue
        changes = re.findall(r"(the master sends )?`([^`]+)`", cells[1])
        rows.append((cells[0], [(bool(sent), text) for sent, text in changes],
                     re.findall(r"`([^`]+)`", cells[2])))
    return rows


def without_clock(snapshot):
    """The snapshot but for what goes on through a reset: real time and the count of events."""
    return {key: value for key, value in snapshot.items() if key not in ("micros", "seq")}


def test_reset_gives_the_first_snapshot_back_with_the_masters_connected(tesmora_rig, tmp_path):
    scenario = tmp_path / "noisy.yaml"
    scenario.write_text(SCENARIO)
    rig = tesmora_rig(instruments={"a": {}, "b": {"tcp": True}}, clock="virtual",
                      scenario=scenario, events=True)
    pty = serial.serial_for_url(rig.port("a"), timeout=2)
    tcp = serial.serial_for_url(rig.port("b"), timeout=2)
    rig.wait_for(lambda e: e["kind"] == "line" and "opened the port" in e["text"])
    first = without_clock(rig.snapshot())
    readings = []
    for line in (pty, tcp):
        line.write(b"RTV1\r\n")
        readings.append(line.read_until(b"\n"))

    rig.start_unit("a")
    pty.write(b"SET1 60.0\r\n")
    assert pty.read_until(b"\n") == b"$\r\n"
    rig.set_word("b", 6, 300)
    rig.alarm("b", 7, True)
    rig.fault("a", "delay 5")
    rig.fault("b", r"reply X\r\n 3")
    pty.write(b"rtv1\r\n")
    rig.wait_for(lambda e: e["kind"] == "chunk" and "reason" in e)
    rig.advance(900)
    moved = without_clock(rig.snapshot())
    assert moved["plantMicros"] == 900_000_000 and moved != first

    rig.reset()
    assert without_clock(rig.snapshot()) == first
    # The same masters, on the same connections, get the same first replies.
    for line, reading in zip((pty, tcp), readings):
        line.write(b"RTV1\r\n")
        assert line.read_until(b"\n") == reading
    # The timeline runs again from plant time 0.
    rig.advance(10)
    assert rig.state("a")["words"][21] == 500
    pty.close()
    tcp.close()


def test_reset_of_one_instrument_leaves_the_clock_and_the_others_going(tesmora_rig, tmp_path):
    scenario = tmp_path / "noisy.yaml"
    scenario.write_text(SCENARIO)
    recording = tmp_path / "session.jsonl"
    rig = tesmora_rig(instruments={"a": {}, "b": {"tcp": True}}, clock="virtual",
                      scenario=scenario, events=True, extra_args=["--record", recording])
    pty = serial.serial_for_url(rig.port("a"), timeout=2)
    first = rig.state("a")
    pty.write(b"RTV1\r\n")
    reading = pty.read_until(b"\n")

    rig.start_unit("a")
    pty.write(b"SET1 60.0\r\n")
    assert pty.read_until(b"\n") == b"$\r\n"
    rig.set_word("a", 6, 300)
    rig.alarm("a", 7, True)
    rig.fault("a", r"reply X\r\n 3")
    rig.start_unit("b")
    rig.advance(900)
    assert rig.state("a") != first
    other = rig.state("b")

    rig.reset("a")
    assert rig.state("a") == first
    assert rig.state("b") == other
    assert rig.snapshot()["plantMicros"] == 900_000_000
    # Its master, on the same pseudo-terminal, gets the first reply again.
    pty.write(b"RTV1\r\n")
    assert pty.read_until(b"\n") == reading
    # Its own plant time runs from 0: its timeline again, its events counted on it.
    rig.advance(10)
    assert rig.state("a")["words"][21] == 500 and rig.state("a")["plantMicros"] == 10_000_000
    assert rig.state("b")["plantMicros"] == 910_000_000
    pty.write(b"RTV1\r\n")
    chunk = rig.wait_for(lambda e: e["kind"] == "chunk" and e["instrument"] == "a"
                         and e["plant_us"] == 10_000_000)
    assert chunk["bytes"] == "RTV1\r\n"
    # advance until answers in the instrument's plant time.
    rig.start_unit("a")
    answer = rig.control("a", "advance until internal > 26 within 10m")
    assert answer == f"plant time {rig.state('a')['plantMicros'] / 1e6:g}s\n"
    assert rig.state("b")["plantMicros"] - rig.state("a")["plantMicros"] == 900_000_000
    pty.close()
    rig.stop()

    replay = subprocess.run([api.find_host(), "replay", str(recording)], capture_output=True,
                            text=True, timeout=60)
    assert replay.returncode == 0, replay.stdout + replay.stderr


@pytest.mark.parametrize("line, error", [
    ("@c reset", 'no instrument "c" (there are a, b)'),
    ("@a reset now", "reset takes no argument"),
])
def test_reset_of_one_instrument_refuses(tesmora_rig, line, error):
    rig = tesmora_rig(instruments=["a", "b"], clock="virtual")
    with pytest.raises(api.ControlError, match=re.escape(error)):
        rig.control(None, line)


def test_the_shared_fixture_keeps_one_process_and_resets_it(pytester):
    pytester.makepyfile("""
        import serial
        pids = []

        def run(rig):
            pids.append(rig.process.pid)
            assert rig.state()["words"][2] == 253
            assert rig.state()["faults"] == []
            with serial.serial_for_url(rig.port(), timeout=2) as line:
                line.write(b"RTV1\\r\\n")
                assert line.read_until(b"\\n") == b"+25.3 C$\\r\\n"
            rig.set_word(None, 2, 999)
            rig.fault(None, "drop 5")

        def test_one(tesmora_shared_rig):
            run(tesmora_shared_rig(clock="virtual"))

        def test_two(tesmora_shared_rig):
            run(tesmora_shared_rig(clock="virtual"))

        def test_another_rig(tesmora_shared_rig):
            run(tesmora_shared_rig(clock="real"))
            assert len(set(pids)) == 2 and pids[0] == pids[1]
    """)
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(passed=3)


def test_a_reset_restores_each_row_of_the_docs_table(tesmora_rig, tmp_path):
    scenario = tmp_path / "timeline.yaml"
    scenario.write_text(TABLE_SCENARIO)
    recording = tmp_path / "session.jsonl"
    # The history is the dashboard's: without it, its row is not read.
    http = ["--http", "0"] if has_dashboard() else []
    rigs = {clock: tesmora_rig(clock=clock, scenario=scenario,
                               extra_args=http + ["--record", recording]
                               if clock == "virtual" else ["--speed", "2"])
            for clock in ("virtual", "real")}

    def send(rig, text):
        # Opened anew each time: an unplug and the reset after it give the line a new device.
        with serial.serial_for_url(rig.port(), timeout=2) as line:
            line.write(text.encode() + b"\r\n")
            rig.wait_for(lambda e: e["kind"] == "chunk" and e["bytes"] == text + "\r\n")

    def read(rig, where):
        if where == "GET /api/history":
            return rig.history(window=600)
        return (rig.snapshot() if where in RIG_KEYS else rig.state())[where]

    rows = reset_table()
    assert len(rows) >= 13
    resets = 0
    for what, changes, wheres in rows:
        if "GET /api/history" in wheres and not http:
            continue
        # The real clock's own commands, on the real clock; the others on the virtual one.
        clock = "real" if changes[0][1] in ("speed 5", "pause") else "virtual"
        rig = rigs[clock]
        first = [read(rig, where) for where in wheres]
        for sent, text in changes:
            send(rig, text) if sent else rig.control(None, text)
        assert [read(rig, where) for where in wheres] != first, f"{what}: {changes} changed nothing"
        rig.reset()
        assert [read(rig, where) for where in wheres] == first, what
        if clock == "virtual":
            # Flushed as it happened: once answered, the reset is in the file.
            resets += 1
            recorded = [json.loads(text) for text in recording.read_text().splitlines()]
            assert [e["command"] for e in recorded if e["kind"] == "control"
                    and e["command"] == "reset"] == ["reset"] * resets, what
    # The timeline and its reactions run again from plant time 0.
    rig = rigs["virtual"]
    send(rig, "STR1")
    rig.advance(10)
    assert rig.state()["words"][12:14] == [77, 5]


def test_a_shared_rig_hands_the_next_test_its_starting_state(pytester):
    pytester.makepyfile("""
        import serial

        def rigs(tesmora_shared_rig):
            return tesmora_shared_rig(clock="real"), tesmora_shared_rig(clock="virtual")

        def starting_state(real, virtual):
            for rig in (real, virtual):
                state = rig.snapshot()
                assert (state["speed"], state["paused"]) == (1, False)
                assert state["instruments"][0]["faults"] == []
                with serial.serial_for_url(rig.port(), timeout=2) as line:
                    line.write(b"RTV1\\r\\n")
                    assert line.read_until(b"\\n") == b"+25.3 C$\\r\\n"
            assert virtual.snapshot()["plantMicros"] == 0
            # The real clock's plant time runs from the reset, at its first speed.
            assert real.snapshot()["plantMicros"] < 60_000_000

        def test_one_pauses_speeds_up_faults_and_advances(tesmora_shared_rig):
            real, virtual = rigs(tesmora_shared_rig)
            starting_state(real, virtual)
            real.speed(1000)
            real.pause()
            virtual.advance(3600)
            for rig in (real, virtual):
                rig.fault("drop 5")
                rig.set_word(2, 999)

        def test_two_sees_the_starting_state(tesmora_shared_rig):
            starting_state(*rigs(tesmora_shared_rig))
    """)
    result = pytester.runpytest_subprocess("-p", "no:randomly")
    result.assert_outcomes(passed=2)
