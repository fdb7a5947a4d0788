"""A pseudo-terminal's line settings as a pyserial master sets them: 19200 7E1 against the
instrument's 9600 8N1 is warned (the line event, the traffic log, stderr, the snapshot) until the
master opens it at the instrument's settings again, whether it sends or not; a master at those
from the start gets none.
Linux keeps a pseudo-terminal at 8 data bits without parity whatever is set, so the rate and
the stop bits are what shows there. Beside the settings: the master's opening and closing of
the port, a cooked terminal, and the exclusive use a terminal program leaves behind."""

import fcntl
import os
import shutil
import subprocess
import sys
import termios
import time

import pytest
import serial

WARNING = ("warning: the master's line is 19200 8N1, the instrument's 9600 8N1: on a serial line "
           "every byte would be garbled")


def opening(text):
    return text.endswith("opened the port") or "closed the port" in text or " it open" in text


def settings_note(event):
    """A line event about the settings, not about a master opening or closing the port."""
    return event["kind"] == "line" and not opening(event["text"])


def ask(line):
    line.write(b"RTV1\r\n")
    return line.read_until(b"\n")


def test_a_master_at_other_settings_is_warned_until_they_match(tesmora_rig, tmp_path):
    log = tmp_path / "traffic.log"
    rig = tesmora_rig(instruments={"unit": {"log": str(log)}}, events=True)
    with serial.Serial(rig.port(), baudrate=19200, bytesize=7, parity="E", timeout=2) as line:
        assert ask(line) == b"+25.3 C$\r\n"
        assert rig.wait_for(settings_note)["text"] == WARNING
        assert rig.state()["lineWarning"] == WARNING
    with serial.Serial(rig.port(), baudrate=9600, stopbits=2, timeout=2) as line:
        time.sleep(0.15)  # past the time between two reads of the settings
        assert ask(line) == b"+25.3 C$\r\n"
        assert rig.wait_for(settings_note)["text"].startswith(
            "warning: the master's line is 9600 8N2, the instrument's 9600 8N1")
    with serial.Serial(rig.port(), baudrate=9600, timeout=2) as line:
        time.sleep(0.15)
        assert ask(line) == b"+25.3 C$\r\n"
        again = rig.wait_for(settings_note)["text"]
        assert again == "the master's line matches the instrument's again: 9600 8N1"
        assert rig.state()["lineWarning"] == ""
    rig.stop()
    assert "tesmora-host: unit: " + WARNING in rig.stderr
    assert "line " + WARNING in log.read_text()


def test_a_master_that_sets_its_line_and_sends_nothing_is_warned(tesmora_rig):
    rig = tesmora_rig(events=True)
    with serial.Serial(rig.port(), baudrate=19200, timeout=2) as line:
        assert rig.wait_for(settings_note, timeout=3)["text"] == WARNING
        assert rig.state()["lineWarning"] == WARNING
        line.baudrate = 9600
        again = rig.wait_for(settings_note, timeout=3)["text"]
        assert again == "the master's line matches the instrument's again: 9600 8N1"
        assert rig.state()["lineWarning"] == ""
    assert not any(e["kind"] == "chunk" for e in rig.events(timeout=0))


def test_a_master_at_the_instruments_settings_is_not_warned(tesmora_rig):
    rig = tesmora_rig(events=True)
    with serial.Serial(rig.port(), baudrate=9600, timeout=2) as line:
        for _ in range(3):
            assert ask(line) == b"+25.3 C$\r\n"
    assert rig.state()["lineWarning"] == ""
    assert not any(settings_note(e) for e in rig.events(timeout=0.2))


def line_texts(rig, count):
    """The texts of the next `count` line events, of any kind."""
    return [rig.wait_for(lambda e: e["kind"] == "line")["text"] for _ in range(count)]


def test_a_master_opening_and_closing_the_port_is_told(tesmora_rig, tmp_path):
    log = tmp_path / "traffic.log"
    rig = tesmora_rig(instruments={"unit": {"log": str(log)}}, events=True)
    for _ in range(2):
        with serial.Serial(rig.port(), timeout=2) as line:
            assert line_texts(rig, 1) == ["a master opened the port"]
            assert ask(line) == b"+25.3 C$\r\n"
            with serial.Serial(rig.port(), timeout=2):
                assert line_texts(rig, 1) == ["another master opened the port: 2 have it open"]
            assert line_texts(rig, 1) == ["a master closed the port: 1 has it open"]
        assert line_texts(rig, 1) == ["the master closed the port"]
    rig.stop()
    logged = log.read_text()
    opened = logged.index("line a master opened the port")
    assert opened < logged.index('rx "RTV1\\r\\n"') < logged.index("line the master closed the port")


COOKED = ("warning: the master's terminal is cooked (onlcr echo icanon): run stty raw -echo on "
          "it, or cfmakeraw")


def test_a_cooked_terminal_is_warned_until_it_is_raw(tesmora_rig):
    rig = tesmora_rig(events=True)
    with serial.Serial(rig.port(), timeout=2) as line:
        line_texts(rig, 1)  # opened
        cases = [
            (["sane"], COOKED),
            (["raw", "-echo"], "the master's terminal is raw again"),
            (["-raw", "-echo", "-icanon"], "warning: the master's terminal is cooked (onlcr): "
                                           "run stty raw -echo on it, or cfmakeraw"),
        ]
        for modes, told in cases:
            # stty opens the port as well: its opening and closing are told around it.
            subprocess.run(["stty", "-F", rig.port(), *modes], check=True)
            texts = [text for text in line_texts(rig, 3) if not opening(text)]
            assert texts == [told], modes
            assert rig.state()["lineWarning"] == (told if told.startswith("warning") else "")
        # The line itself serves as it is: the bytes cross the pseudo-terminal as the modes make them.
        subprocess.run(["stty", "-F", rig.port(), "raw", "-echo"], check=True)
        assert ask(line) == b"+25.3 C$\r\n"


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setpriv"),
                    reason="needs root to start a master as nobody")
def test_an_exclusive_port_left_by_a_terminal_is_cleared_for_the_next_master(tesmora_rig):
    rig = tesmora_rig(events=True)
    # The master of another user may open the pseudo-terminal only once its mode lets it.
    os.chmod(os.path.realpath(rig.port()), 0o666)
    # A terminal program's open as GNU screen makes it: exclusive, then closed.
    fd = os.open(rig.port(), os.O_RDWR | os.O_NOCTTY)
    fcntl.ioctl(fd, termios.TIOCEXCL)
    os.close(fd)
    assert line_texts(rig, 3)[1:] == [
        "the master closed the port",
        "warning: the master left the port exclusive (TIOCEXCL, as GNU screen does), which "
        "refuses every later open but root's: the rig has cleared it"]
    master = ("import serial, sys\n"
              "with serial.Serial(sys.argv[1], timeout=2) as line:\n"
              "    line.write(b'RTV1\\r\\n')\n"
              "    sys.stdout.buffer.write(line.read_until(b'\\n'))\n")
    done = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           sys.executable, "-c", master, os.path.realpath(rig.port())],
                          capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout == b"+25.3 C$\r\n"
