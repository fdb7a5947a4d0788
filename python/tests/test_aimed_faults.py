"""Faults aimed at a command, through a pyserial master on a pseudo-terminal: each acts on the
replies to its command only, the aimed one first beside an unaimed one of its kind, and
`fault clear` ends both; from the client and from a scenario's timeline."""

import pytest
import serial

ANSWERED = object()  # the plug-in's own reply, whatever it is


def exchange(rig, line, command):
    """Sends `command`; its reply (b"" when none came) and the faults that acted on it."""
    line.write(command + b"\r\n")
    reply = line.read_until(b"\n")
    acted = []
    for event in rig.events(timeout=5):
        if event["kind"] == "fault":
            acted.append(event["text"])
        if event["kind"] == "sent" or (event["kind"] == "fault" and "drop" in event["text"]):
            break
    return reply, acted


# (what it shows, the faults set, the exchanges in turn, the faults in force after them)
CASES = [
    ("a drop waits for its command",
     [("drop 1", "RTV1")],
     [(b"RTI1", ANSWERED, []), (b"RTV1", b"", ["drop (0 left) on RTV1"]),
      (b"RTV1", ANSWERED, [])],
     []),
    ("the aimed drop before the unaimed one",
     [("drop 1", None), ("drop 1", "RTV1")],
     [(b"RTV1", b"", ["drop (0 left) on RTV1"]), (b"RTI1", b"", ["drop (0 left)"]),
      (b"RTV1", ANSWERED, [])],
     []),
    ("a reply of one's choosing to one command",
     [(r"reply +99.9\x20C$\r\n", "RTV1")],
     [(b"RTI1", ANSWERED, []),
      (b"RTV1", b"+99.9 C$\r\n", [r'reply "+99.9 C$\r\n" (0 left) on RTV1']),
      (b"RTV1", ANSWERED, [])],
     []),
    ("a delay of the set point's replies only",
     [("delay 300", "SET1")],
     [(b"RTV1", ANSWERED, []), (b"SET1 25.0", ANSWERED, ["delay 300 ms on SET1"]),
      (b"RTV1", ANSWERED, [])],
     ["delay 300 ms on SET1"]),
    ("clear ends both",
     [("drop 1", None), ("drop 1", "RTV1"), ("clear", None)],
     [(b"RTV1", ANSWERED, []), (b"RTI1", ANSWERED, [])],
     []),
]


@pytest.mark.parametrize("faults, exchanges, left", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_an_aimed_fault_acts_on_its_commands_replies_only(tesmora_rig, faults, exchanges, left):
    rig = tesmora_rig(events=True)
    for text, command in faults:
        rig.fault(text, on=command)
    with serial.Serial(rig.port(), timeout=1) as line:
        for command, wanted, acted in exchanges:
            reply, seen = exchange(rig, line, command)
            if wanted is ANSWERED:
                assert reply.endswith(b"$\r\n"), command
            else:
                assert reply == wanted, command
            assert seen == acted, command
    assert rig.state()["faults"] == left


def test_an_aimed_fault_in_the_timeline_drops_the_next_reply_to_its_command(tesmora_rig,
                                                                            tmp_path):
    scenario = tmp_path / "aimed.yaml"
    scenario.write_text("timeline:\n  - {when: command STR1, fault: drop 1 on RTV1}\n")
    rig = tesmora_rig(scenario=scenario, events=True)
    with serial.Serial(rig.port(), timeout=1) as line:
        assert exchange(rig, line, b"STR1") == (b"$\r\n", [])
        rig.wait_for(lambda e: e["kind"] == "control" and e["command"] == "fault drop 1 on RTV1")
        assert rig.state()["faults"] == ["drop next 1 on RTV1"]
        reply, acted = exchange(rig, line, b"RTI1")
        assert reply.endswith(b"$\r\n") and acted == []
        assert exchange(rig, line, b"RTV1") == (b"", ["drop (0 left) on RTV1"])


def test_a_fault_that_acts_on_the_whole_line_takes_no_aim(tesmora_rig):
    rig = tesmora_rig()
    for text in ["stall 1s", "unplug 1s"]:
        with pytest.raises(Exception, match="acts on the whole line and takes no on COMMAND"):
            rig.fault(text, on="RTV1")
    with pytest.raises(Exception, match="no command RTX1 to aim at"):
        rig.fault("drop 1", on="RTX1")
    assert rig.state()["faults"] == []
