"""The sample master (bath_master.py) tested against the rig: the fixtures come with the
tesmora_rig package (its wheel, or pip install ./python in the repository). `tesmora_shared_rig` starts tesmora-host once and
resets it before each test that wants the same rig; `tesmora_rig` starts one for the test."""

import math
import pathlib
import time

import pytest
import tesmora_rig

from bath_master import BathMaster

SCENARIO = pathlib.Path(__file__).with_name("bath.yaml")


@pytest.fixture
def bath(tesmora_shared_rig):
    """A rig under the virtual clock, as it started, and the master on its line (a
    pseudo-terminal, or a TCP line on Windows)."""
    rig = tesmora_shared_rig(clock="virtual", scenario=SCENARIO, events=True)
    master = BathMaster(rig.port())
    yield rig, master
    master.close()


def test_warm_up_reaches_the_set_point_in_virtual_time(bath):
    rig, master = bath
    # Half an hour of plant time passes in the moments the advances take.
    waited = master.warm_up(40.0, poll=10.0, sleep=rig.advance)
    assert 300 <= waited <= 1800
    plant = rig.state()["plant"]
    assert plant["running"] and plant["set_point"] == 40.0
    assert abs(plant["process"] - 40.0) <= 0.55
    assert master.set_point_in_effect() == 40.0


def test_an_over_temperature_alarm_makes_the_master_stop_the_unit(bath):
    rig, master = bath
    master.set_point(60.0)
    master.start()
    assert master.supervise() == set()
    # The process passes 45 C, the alarm rule raises input 1, the master stops the unit.
    rig.advance(600)
    assert master.supervise() == {1}
    assert rig.state()["plant"]["running"] is False
    # A hand-raised input shows beside it.
    rig.alarm(7, True)
    assert master.alarm_inputs() == {1, 7}


@pytest.mark.parametrize("fault, retried", [
    ("drop 2", 2),            # two replies never come: two time-outs, then the answer
    ("corrupt 2 cut", 2),     # two replies without their CR LF
    ("garbage 12", 1),        # noise before the reply
])
def test_the_master_rides_out_a_flaky_line(bath, fault, retried):
    rig, master = bath
    rig.fault(fault)
    assert master.temperature() == 25.3
    assert master.retried == retried
    assert master.temperature() == 25.3 and master.retried == retried


def test_a_corrupted_byte_is_rejected_or_reads_as_another_value(bath):
    rig, master = bath
    # The protocol has no checksum: a digit (or the sign) changed into another reads as a
    # value. Anything else (the $, the space, a letter) fails the master's reply forms and it
    # asks again. Four readings use up the three corrupted replies, whichever way each went.
    rig.fault("corrupt 3")
    readings = [master.temperature() for _ in range(4)]
    changes = [rig.wait_for(lambda e: e["kind"] == "fault")["text"] for _ in range(3)]
    wrong = sum(reading != 25.3 for reading in readings)
    assert master.retried + wrong == 3, (readings, changes)
    assert master.temperature() == 25.3


NO_PTY = pytest.mark.skipif(not tesmora_rig.has_pseudo_terminals(),
                            reason="this tesmora-host serves no pseudo-terminals (Windows)")


@pytest.mark.parametrize("line", [pytest.param({"link": "tty"}, id="pty", marks=NO_PTY),
                                  pytest.param({"tcp": True}, id="tcp")])
def test_the_master_comes_back_after_the_cable_is_pulled(tesmora_rig, tmp_path, line):
    if "link" in line:
        line = {"link": tmp_path / line["link"]}  # the link outlives the unplugged device
    rig = tesmora_rig(instruments={"unit": line}, clock="virtual", events=True)
    master = BathMaster(rig.port())
    try:
        assert master.temperature() == 25.3
        rig.fault("unit", "unplug 700ms")
        rig.wait_for(lambda e: e["kind"] == "link" and e["text"] == "offline")
        # The master's next command finds the line gone and waits for it to come back.
        assert master.temperature() == 25.3
        assert master.reconnected >= 1
        rig.wait_for(lambda e: e["kind"] == "link" and e["text"] == "online")
    finally:
        master.close()


def test_an_unmodified_master_polls_in_real_time_against_a_plant_at_60x(tesmora_rig):
    """The master sleeps and times out on its own clock, as a closed program would; only the
    plant runs fast: a minute of warm-up each real second, then paused, then on again."""
    rig = tesmora_rig(scenario=SCENARIO, speed=60, events=True)
    master = BathMaster(rig.port())
    master.set_point(40.0)
    master.start()
    started = rig.wait_for(lambda e: e["kind"] == "chunk" and e["bytes"].startswith("STR1"))
    # The plant runs from the first tick after STR1; before it, stopped, toward ambient.
    tick, tau, tau_ambient = 0.1, 30.0, 600.0
    runs_from = math.ceil(started["plant_us"] / 1e6 / tick - 1e-6) * tick
    at_start = 20.0 + (21.5 - 20.0) * math.exp(-runs_from / tau_ambient)
    deadline = time.monotonic() + 5.0
    while time.monotonic() < deadline:
        assert master.temperature() is not None   # polled at the master's own pace
        time.sleep(0.2)
    snapshot = rig.snapshot()
    assert snapshot["speed"] == 60 and snapshot["paused"] is False
    assert abs(snapshot["plantMicros"] / snapshot["micros"] - 60.0) <= 60.0 * 0.02
    plant = snapshot["instruments"][0]["plant"]
    lag = 40.0 + (at_start - 40.0) * math.exp(-(plant["seconds"] - runs_from) / tau)
    assert abs(plant["internal"] - lag) <= 0.1

    rig.pause()
    frozen = rig.snapshot()
    for _ in range(3):
        assert master.temperature() is not None   # the line serves on while plant time stands
        time.sleep(0.2)
    still = rig.snapshot()
    assert still["plantMicros"] == frozen["plantMicros"]
    assert still["instruments"][0]["plant"] == frozen["instruments"][0]["plant"]

    rig.resume()
    resumed_at = time.monotonic()
    time.sleep(0.3)
    after = rig.snapshot()
    elapsed = time.monotonic() - resumed_at
    gained = (after["plantMicros"] - still["plantMicros"]) / 1e6
    assert 0.0 < gained <= 60.0 * (elapsed + 0.05)   # on from where it stood: no jump
    master.close()
