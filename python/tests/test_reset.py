"""reset against the real tesmora-host: after a test has moved the plant, written words,
injected faults, advanced time and sent bad lines, the snapshot is the first one again (the real
clock's micros aside) with the masters still connected; one instrument reset alone is its first
snapshot again while the rig's clock and the other instrument go on, and the recording replays;
and the shared fixture hands the next test a reset rig in the same process."""

import re
import subprocess

import pytest
import serial

import tesmora_rig as api

SCENARIO = """\
plant:
  noise: {temperature: 0.05, flow: 0.1, pressure: 0.01, seed: 7}
alarms:
  over_temperature: {limit: 45.0, input: 1}
timeline:
  - {at: 10s, word: {21: 500}}
  - {at: 20s, fault: drop 1}
"""


def without_clock(snapshot):
    return {key: value for key, value in snapshot.items() if key != "micros"}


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
