"""A real unit behind the rig (upstream=): a stand-in of the test's own on a pseudo-terminal pair
or TCP, that answers in the instrument's forms but differs on purpose, and a second rig as a
unit that agrees. The master's bytes reach the unit unchanged, its replies reach the master
through the line faults, the shadow finds exactly the planted differences, and the replay gives
the fidelity report."""

import json
import pathlib
import subprocess
import sys

import pytest
import serial

from tesmora_rig import find_host, run as run_host

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e"))
from stand_in_unit import AGREEING, PLANTED, StandIn  # noqa: E402
from conftest import has_dashboard  # noqa: E402

GAP_MS = 20


@pytest.fixture
def stand_in():
    made = []

    def make(answers, tcp=False):
        made.append(StandIn(answers, tcp))
        return made[-1]

    yield make
    for unit in made:
        unit.close()


def proxied(tesmora_rig, unit, *extra, **options):
    return tesmora_rig(instruments={"unit": {"upstream": unit.url, **options}},
                       extra_args=["--gap-ms", GAP_MS, *extra], events=True)


def ask(master, line, expected_length=None):
    master.write(line)
    return master.read_until(b"\n") if expected_length is None else master.read(expected_length)


def chunk_of(rig, line):
    return rig.wait_for(lambda e: e["kind"] == "chunk" and e["bytes"] == line.decode("latin-1"))


def test_the_shadow_finds_exactly_the_planted_differences(tesmora_rig, stand_in, tmp_path):
    unit = stand_in(PLANTED)
    recording = tmp_path / "planted.jsonl"
    log = tmp_path / "traffic.log"
    rig = proxied(tesmora_rig, unit, "--record", recording, log=log)
    sent = b""
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        # The master's bytes reach the unit as they are, and its replies the master.
        for line, reply in [(b"RTV1\r\n", b"+21.0 C$\r\n"), (b"RTV1\r\n", b"+21.4 C$\r\n"),
                            (b"RPV1\r\n", b"2.50 Bar$\r\n"), (b"RTI1\r\n", b"+21.5 C$\r\n"),
                            (b"rtv1\r\n", b"")]:
            sent += line
            assert ask(master, line) == reply, line
            chunk_of(rig, line)
        master.timeout = 1.5
        sent += b"RFV1\r\n"
        assert ask(master, b"RFV1\r\n") == b""
        silent = chunk_of(rig, b"RFV1\r\n")
    assert bytes(unit.received) == sent
    assert silent["unit_reply"] is None
    assert silent["reason"] == "the unit behind did not answer within 1 s"

    state = rig.state()
    assert state["fidelity"] == {"exchanges": 6, "form": 2, "answered": 1, "value": 1}
    assert {k: v for k, v in state["noReply"].items() if v} == {"case": 1, "unit": 1}
    upstream = state["upstream"]
    assert upstream["connected"] and upstream["last_error"] == ""
    assert upstream["bytes_to_unit"] == len(sent)
    assert upstream["bytes_from_unit"] == len(b"".join(
        [b"+21.0 C$\r\n", b"+21.4 C$\r\n", b"2.50 Bar$\r\n", b"+21.5 C$\r\n"]))
    assert 0 <= upstream["turnaround_p50_us"] <= upstream["turnaround_p99_us"]
    assert "plant" not in state  # a proxied instrument has none

    # The image follows the unit: RTV1's 21.4 in word 2, after the shadow's reply was taken.
    assert state["words"][2] == 214
    rig.stop()
    events = [json.loads(line) for line in recording.read_text().splitlines()]
    found = [(e["aspect"], e["chunk"], e["reply"], e["unit_reply"])
             for e in events if e["kind"] == "fidelity"]
    assert found == [
        # The first RTV1 fed the image, so the second compares its value.
        ("value", "RTV1\r\n", "+21.0 C$\r\n", "+21.4 C$\r\n"),
        ("form", "RPV1\r\n", "2.5 Bar$\r\n", "2.50 Bar$\r\n"),
        # The pause ended the unit's reply: its rest came with no chunk before it.
        ("form", "RTI1\r\n", "+21.5 C$\r\n", "+2"),
        ("answered", "RFV1\r\n", "12.3 L/min$\r\n", None),
    ]
    assert [e["bytes"] for e in events if e["kind"] == "unsolicited"] == ["1.5 C$\r\n"]

    # The master's opening and closing of its port aside.
    logged = [line.split(" ", 1)[1] for line in log.read_text().splitlines()
              if " line " not in line[:40]]
    assert logged[0] == f"upstream connected to {unit.url}"
    assert logged[1:5] == ['rx "RTV1\\r\\n"', 'unit "+21.0 C$\\r\\n"',
                           'tx "+21.0 C$\\r\\n" turnaround_us=' + logged[3].split("=")[1],
                           'rx "RTV1\\r\\n"']
    assert 'fidelity form differs: unit "2.50 Bar$\\r\\n", emulation "2.5 Bar$\\r\\n"' in logged
    assert 'unit "1.5 C$\\r\\n" (no chunk before it)' in logged

    replayed = tesmora_rig_replay(recording)
    assert replayed.returncode == 1, replayed.stdout
    report = replayed.stdout.decode()
    assert "fidelity against the unit (agreed/compared):" in report
    rows = {line.split()[0]: line.split()[1:] for line in report.splitlines()
            if line.split() and line.split()[0] in ("RTV1", "RPV1", "RTI1", "RFV1", "rtv1")}
    assert rows == {"RTV1": ["2/2", "2/2", "0/1"], "RPV1": ["0/1", "1/1", "-"],
                    "RTI1": ["0/1", "1/1", "-"], "RFV1": ["-", "0/1", "-"],
                    "rtv1": ["-", "1/1", "-"]}
    assert ('first form difference, line ' in report and
            '"RPV1\\r\\n": the unit\'s "2.50 Bar$\\r\\n", the emulation\'s "2.5 Bar$\\r\\n"'
            in report)
    assert '"RFV1\\r\\n": the emulation answered "12.3 L/min$\\r\\n", the unit did not' in report
    assert '"RTV1\\r\\n": the unit\'s "+21.4 C$\\r\\n", the emulation\'s "+21.0 C$\\r\\n"' in report

    # view shows the rig's own shadow against the unit: this build's, so the same report.
    if not has_dashboard():
        return
    viewed = subprocess.run([find_host(), "view", str(recording), "-o",
                             str(tmp_path / "planted.html")], capture_output=True, timeout=30)
    assert viewed.returncode == 0, viewed.stderr
    assert viewed.stdout.decode().split("\n", 1)[1] == report


def tesmora_rig_replay(recording, *args):
    return subprocess.run([find_host(), "replay", str(recording), *args],
                          capture_output=True, timeout=30)


def test_only_values_differing_replays_with_status_0_and_bad_input_2(tesmora_rig, stand_in,
                                                                     tmp_path):
    unit = stand_in({b"RTV1\r\n": [[b"+21.0 C$\r\n"], [b"+21.4 C$\r\n"]]})
    recording = tmp_path / "values.jsonl"
    rig = proxied(tesmora_rig, unit, "--record", recording)
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        for reply in (b"+21.0 C$\r\n", b"+21.4 C$\r\n", b"+21.4 C$\r\n"):
            assert ask(master, b"RTV1\r\n") == reply
            chunk_of(rig, b"RTV1\r\n")
    rig.stop()
    replayed = tesmora_rig_replay(recording)
    assert replayed.returncode == 0, replayed.stdout
    rows = [line.split() for line in replayed.stdout.decode().splitlines()]
    assert ["RTV1", "3/3", "3/3", "1/2"] in rows

    lines = recording.read_text().splitlines()
    broken = [json.loads(line) for line in lines]
    for event in broken:
        if event["kind"] == "chunk":
            event["unit_reply"] = 5
            break
    (tmp_path / "broken.jsonl").write_text("".join(json.dumps(e) + "\n" for e in broken))
    refused = tesmora_rig_replay(tmp_path / "broken.jsonl")
    assert refused.returncode == 2
    assert b'field "unit_reply"' in refused.stderr


def test_a_second_rig_as_the_unit_agrees_in_every_exchange(tesmora_rig, tmp_path):
    behind = tesmora_rig()
    recording = tmp_path / "agreeing.jsonl"
    rig = tesmora_rig(instruments={"unit": {"upstream": behind.port()}},
                      extra_args=["--record", recording], events=True)
    lines = [b"RTV1\r\n", b"RTI1\r\n", b"RPV1\r\n", b"RFV1\r\n", b"SET1 30.0\r\n", b"RTS1\r\n",
             b"RTV1\r\n", b"STR1\r\n"]
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        replies = [ask(master, line) for line in lines]
        chunk_of(rig, b"STR1\r\n")
    # The unit took SET1 30.0 and STR1 from the master through the rig.
    assert behind.state()["plant"]["running"] and behind.state()["words"][21] == 300
    assert replies[0] == replies[6] == b"+25.3 C$\r\n"
    assert replies[4] == b"$\r\n" and replies[5] == b"+30.0 C$\r\n"
    assert rig.state()["fidelity"] == {"exchanges": len(lines), "form": 0, "answered": 0,
                                       "value": 0}
    rig.stop()
    replayed = tesmora_rig_replay(recording)
    assert replayed.returncode == 0, replayed.stdout
    assert "first" not in replayed.stdout.decode()


def test_a_unit_behind_an_rfc2217_server_is_told_the_line_settings(tesmora_rig):
    behind = tesmora_rig(instruments={"unit": {"rfc2217": True}}, extra_args=["--still"],
                         events=True)
    url = behind.port()
    assert url.startswith("rfc2217://")
    rig = tesmora_rig(instruments={"unit": {"upstream": url}}, extra_args=["--baud", "19200"],
                      events=True)
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        # A byte 0xFF in the data is escaped on the telnet stream and reaches the unit as one.
        for line, reply in [(b"RTV1\r\n", b"+25.3 C$\r\n"), (b"RT\xffV1\r\n", b""),
                            (b"RTI1\r\n", b"+21.5 C$\r\n")]:
            master.timeout = 2 if reply else 1.5
            assert ask(master, line) == reply, line
    assert behind.state()["network"]["masterSettings"]["baud"] == 19200
    unit_chunks = [e["bytes"] for e in behind.events(timeout=0.5) if e["kind"] == "chunk"]
    assert "RT\xffV1\r\n" in unit_chunks
    assert rig.state()["fidelity"] == {"exchanges": 3, "form": 0, "answered": 0, "value": 0}


def test_a_rig_file_names_the_unit_and_its_time_to_answer(tesmora_rig, stand_in, tmp_path):
    unit = stand_in(AGREEING)
    config = tmp_path / "rig.yaml"
    config.write_text(f"gap-ms: {GAP_MS}\ninstruments:\n"
                      f"  bath: {{upstream: '{unit.url}', upstream_timeout: 250ms}}\n")
    rig = tesmora_rig(config=config, events=True)
    with serial.serial_for_url(rig.port("bath"), timeout=2) as master:
        assert ask(master, b"RTV1\r\n") == b"+25.3 C$\r\n"
        master.timeout = 0.5
        assert ask(master, b"RFV1\r\n") == b""
        silent = chunk_of(rig, b"RFV1\r\n")
    assert silent["reason"] == "the unit behind did not answer within 0.25 s"


# Each fault kind as it acts on the unit's reply "+25.3 C$\r\n": what the master reads (with a
# read of the reply's length and a short time-out), and the fault event's text.
FAULTS = [
    ("drop 1", lambda got: got == b"", "drop (0 left)"),
    ("drop-rate 1", lambda got: got == b"", "drop-rate"),
    ("corrupt 1", lambda got: len(got) == 10 and got != b"+25.3 C$\r\n" and got.endswith(b"\r\n"),
     "corrupt byte"),
    ("split 3 30", lambda got: got == b"+25.3 C$\r\n", "split into 3 pieces, 30 ms apart"),
    ("garbage 4", lambda got: len(got) == 10 and not got.startswith(b"+25.3"), "garbage 4 bytes"),
    ("delay 50", lambda got: got == b"+25.3 C$\r\n", "delay 50 ms"),
    ("stall 10s", lambda got: got == b"", "stall"),
    ("reply +99.9\\x20C$\\r\\n", lambda got: got == b"+99.9 C$\r\n", 'reply "+99.9 C$\\r\\n"'),
]


@pytest.mark.parametrize("fault,reads,told", FAULTS, ids=[f[0].split()[0] for f in FAULTS])
def test_every_line_fault_acts_on_the_units_replies(tesmora_rig, stand_in, fault, reads, told):
    unit = stand_in(AGREEING)
    rig = proxied(tesmora_rig, unit)
    with serial.serial_for_url(rig.port(), timeout=0.5) as master:
        rig.fault(fault)
        got = ask(master, b"RTV1\r\n", 10)
        assert reads(got), got
        assert rig.wait_for(lambda e: e["kind"] == "fault")["text"].startswith(told)
        rig.clear_faults()
        master.reset_input_buffer()
        master.timeout = 2
        assert ask(master, b"RTS1\r\n") == b"+25.0 C$\r\n"
    # The faults act on the way back only: the unit heard every line.
    assert bytes(unit.received) == b"RTV1\r\nRTS1\r\n"


def test_offline_and_unplugged_the_unit_still_hears_the_master(tesmora_rig, stand_in):
    unit = stand_in(AGREEING)
    rig = proxied(tesmora_rig, unit)
    with serial.serial_for_url(rig.port(), timeout=0.5) as master:
        rig.control("online 0")
        assert ask(master, b"RTV1\r\n") == b""
        chunk = chunk_of(rig, b"RTV1\r\n")
        assert chunk["unit_reply"] == "+25.3 C$\r\n"
        rig.control("online 1")
        # Offline, the emulation keeps silent by design: nothing was compared.
        assert rig.state()["fidelity"]["exchanges"] == 0
        master.timeout = 2
        assert ask(master, b"RTV1\r\n") == b"+25.3 C$\r\n"
        rig.fault("unplug 300ms")
        rig.wait_for(lambda e: e["kind"] == "link" and e["text"] == "online")
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        assert ask(master, b"RTS1\r\n") == b"+25.0 C$\r\n"
    assert bytes(unit.received) == b"RTV1\r\nRTV1\r\nRTS1\r\n"
    # A reset clears what the rig holds for it, not the unit.
    rig.reset()
    assert rig.state()["fidelity"] == {"exchanges": 0, "form": 0, "answered": 0, "value": 0}
    assert rig.state()["upstream"]["connected"]


def test_the_units_line_lost_and_reopened_leaves_the_rig_serving(tesmora_rig, stand_in):
    unit = stand_in(AGREEING, tcp=True)
    rig = proxied(tesmora_rig, unit)
    assert rig.state()["upstream"]["address"] == unit.url
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        assert ask(master, b"RTV1\r\n") == b"+25.3 C$\r\n"
        unit.drop_connection()
        lost = rig.wait_for(lambda e: e["kind"] == "upstream" and e["text"].startswith("lost"))
        assert lost["text"].startswith("lost: ")
        back = rig.wait_for(lambda e: e["kind"] == "upstream" and e["text"].startswith("re"))
        assert back["text"] == f"reconnected to {unit.url}"
        assert ask(master, b"RTS1\r\n") == b"+25.0 C$\r\n"
    state = rig.state()["upstream"]
    assert state["connected"] and state["last_error"]
    assert unit.connections == 2


def test_a_serial_unit_pulled_and_plugged_back_is_reopened(tesmora_rig, stand_in, tmp_path):
    # The device path is a link, as udev gives a USB adapter; plugged back, it names a new one.
    device = tmp_path / "ttyUSB0"
    first = stand_in(AGREEING)
    device.symlink_to(first.url)
    rig = proxied(tesmora_rig, type("Unit", (), {"url": str(device)}))
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        assert ask(master, b"RTV1\r\n") == b"+25.3 C$\r\n"
        # Pulled: the device goes with it (a pseudo-terminal's number left behind could be
        # another's by the time the rig tries it again).
        first.close()
        device.unlink()
        rig.wait_for(lambda e: e["kind"] == "upstream" and e["text"].startswith("lost: "))
        assert not rig.state()["upstream"]["connected"]
        master.timeout = 1.5
        assert ask(master, b"RTV1\r\n") == b""  # nothing to answer while it is gone
        second = stand_in(AGREEING)
        (tmp_path / "new").symlink_to(second.url)
        (tmp_path / "new").replace(device)
        back = rig.wait_for(lambda e: e["kind"] == "upstream" and e["text"].startswith("re"))
        assert back["text"] == f"reconnected to {device}"
        master.timeout = 2
        assert ask(master, b"RTS1\r\n") == b"+25.0 C$\r\n"
    assert bytes(second.received) == b"RTS1\r\n"
    assert rig.state()["upstream"]["last_error"]


TAKES = "upstream= takes a serial device, socket://HOST:PORT or rfc2217://HOST:PORT"


@pytest.mark.parametrize("instruments,words", [
    (["a,upstream=/dev/ptmx", "b,upstream=/dev/ptmx"],
     "instruments a and b on one upstream /dev/ptmx"),
    (["a,serial=/dev/ptmx", "b,upstream=/dev/ptmx"], "upstream /dev/ptmx of b is a's serial="),
    (["a,upstream=/dev/ptmx", "b,serial=/dev/ptmx"], "upstream /dev/ptmx of a is b's serial="),
    (["a,upstream=ftp://x"], TAKES),
    (["a,upstream=socket://127.0.0.1:0"], TAKES),
    (["a,upstream=rfc2217://:5000"], TAKES),
    (["a,upstream=/dev/ptmx,upstream_timeout=0s"], "upstream_timeout= takes a duration above 0"),
    (["a,upstream_timeout=1s"], "upstream_timeout= needs upstream="),
    (["a,upstream=/nonexistent/tty"], "upstream /nonexistent/tty: "),
])
def test_a_unit_the_rig_cannot_take_is_refused_at_start(instruments, words):
    args = [item for text in instruments for item in ("--instrument", text)]
    done = run_host(*args)
    assert done.returncode == 2
    assert words in done.stderr.decode()
