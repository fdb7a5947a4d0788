"""docs/masters.md's table of what pyserial raises while a pseudo-terminal is unplugged, row by
row against pyserial on a real unplugged line."""

import pathlib
import re
import termios

import serial

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "masters.md"
ROW = re.compile(r"^\| `([^`]+)` \| (?:`([\w.]+)`: `(.*?)`(?:, not .*)?|nothing) \|$")

CALLS = {
    "read": lambda line: line.read(1),
    "write": lambda line: line.write(b"RTV1\r\n"),
    "in_waiting": lambda line: line.in_waiting,
    "reset_input_buffer": lambda line: line.reset_input_buffer(),
    "baudrate = 19200": lambda line: setattr(line, "baudrate", 19200),
    "close": lambda line: line.close(),
}
ERRORS = {"serial.SerialException": serial.SerialException, "OSError": OSError,
          "termios.error": termios.error}


def documented_rows():
    text = DOC.read_text()
    table = text[text.index("| call | raises |"):text.index("\n\n", text.index("| call | raises |"))]
    return [ROW.match(line).groups() for line in table.splitlines()[2:]]


def test_each_documented_exception_is_what_pyserial_raises_on_an_unplugged_pty(tesmora_rig):
    rows = documented_rows()
    assert [call for call, _, _ in rows] == list(CALLS)
    rig = tesmora_rig(events=True)
    line = serial.Serial(rig.port(), timeout=1)
    line.write(b"RTV1\r\n")
    assert line.read_until(b"\n") == b"+25.3 C$\r\n"
    rig.fault("unplug 10s")
    rig.wait_for(lambda e: e["kind"] == "link")
    for call, error, message in rows:
        raised = None
        try:
            CALLS[call](line)
        except Exception as caught:  # noqa: BLE001 - which one is what the row says
            raised = caught
        if error is None:
            assert raised is None, call
        else:
            assert type(raised) is ERRORS[error] and str(raised) == message, (call, raised)
