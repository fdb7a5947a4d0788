"""A pseudo-terminal's line settings as a pyserial master sets them: 19200 7E1 against the
instrument's 9600 8N1 is warned (the line event, the traffic log, stderr, the snapshot) until the
master opens it at the instrument's settings again, whether it sends or not; a master at those
from the start gets none.
Linux keeps a pseudo-terminal at 8 data bits without parity whatever is set, so the rate and
the stop bits are what shows there."""

import time

import serial

WARNING = ("warning: the master's line is 19200 8N1, the instrument's 9600 8N1: on a serial line "
           "every byte would be garbled")


def ask(line):
    line.write(b"RTV1\r\n")
    return line.read_until(b"\n")


def test_a_master_at_other_settings_is_warned_until_they_match(tesmora_rig, tmp_path):
    log = tmp_path / "traffic.log"
    rig = tesmora_rig(instruments={"unit": {"log": str(log)}}, events=True)
    with serial.Serial(rig.port(), baudrate=19200, bytesize=7, parity="E", timeout=2) as line:
        assert ask(line) == b"+25.3 C$\r\n"
        assert rig.wait_for(lambda e: e["kind"] == "line")["text"] == WARNING
        assert rig.state()["lineWarning"] == WARNING
    with serial.Serial(rig.port(), baudrate=9600, stopbits=2, timeout=2) as line:
        time.sleep(0.15)  # past the time between two reads of the settings
        assert ask(line) == b"+25.3 C$\r\n"
        assert rig.wait_for(lambda e: e["kind"] == "line")["text"].startswith(
            "warning: the master's line is 9600 8N2, the instrument's 9600 8N1")
    with serial.Serial(rig.port(), baudrate=9600, timeout=2) as line:
        time.sleep(0.15)
        assert ask(line) == b"+25.3 C$\r\n"
        again = rig.wait_for(lambda e: e["kind"] == "line")["text"]
        assert again == "the master's line matches the instrument's again: 9600 8N1"
        assert rig.state()["lineWarning"] == ""
    rig.stop()
    assert "tesmora-host: unit: " + WARNING in rig.stderr
    assert "line " + WARNING in log.read_text()


def test_a_master_that_sets_its_line_and_sends_nothing_is_warned(tesmora_rig):
    rig = tesmora_rig(events=True)
    with serial.Serial(rig.port(), baudrate=19200, timeout=2) as line:
        assert rig.wait_for(lambda e: e["kind"] == "line", timeout=3)["text"] == WARNING
        assert rig.state()["lineWarning"] == WARNING
        line.baudrate = 9600
        again = rig.wait_for(lambda e: e["kind"] == "line", timeout=3)["text"]
        assert again == "the master's line matches the instrument's again: 9600 8N1"
        assert rig.state()["lineWarning"] == ""
    assert not any(e["kind"] == "chunk" for e in rig.events(timeout=0))


def test_a_master_at_the_instruments_settings_is_not_warned(tesmora_rig):
    rig = tesmora_rig(events=True)
    with serial.Serial(rig.port(), baudrate=9600, timeout=2) as line:
        for _ in range(3):
            assert ask(line) == b"+25.3 C$\r\n"
    assert rig.state()["lineWarning"] == ""
    assert not any(e["kind"] == "line" for e in rig.events(timeout=0.2))
