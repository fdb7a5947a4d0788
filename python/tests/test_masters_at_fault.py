"""What third-party masters and tools send when they get it wrong, and what the rig says of it:
docs/no-reply.md's values taken otherwise than meant from pyserial, a doubled line end from
PyVISA, an LF too many from `echo -e` through socat, a cooked pseudo-terminal from a shell, and a
line typed key by key in picocom under tmux, by gap and by line."""

import codecs
import pathlib
import re
import shutil
import subprocess
import time

import pytest
import serial

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "no-reply.md"
GAP_MS = 20
LINES = ["pty", "tcp"]


def unescape(text):
    return codecs.escape_decode(text.encode())[0]


def line_options(line, log=None):
    options = {"tcp": True} if line == "tcp" else {}
    if log:
        options["log"] = str(log)
    return options


def next_chunk(rig):
    return rig.wait_for(lambda e: e["kind"] == "chunk")


def value_notes():
    """(bytes, note) for each row of the doc's table of values taken otherwise than meant."""
    rows = re.findall(r"^\| `(SET1[^`]*)` \| (.+) \|$", DOC.read_text(), re.M)
    assert len(rows) >= 4
    return [(unescape(sent), "" if note == "—" else note) for sent, note in rows]


@pytest.mark.parametrize("line", LINES)
def test_a_value_taken_otherwise_than_meant_is_noted_beside_its_reply(tesmora_rig, tmp_path, line):
    log = tmp_path / "traffic.log"
    rig = tesmora_rig(instruments={"unit": line_options(line, log)}, events=True)
    with serial.serial_for_url(rig.port("unit"), timeout=2) as master:
        for sent, note in value_notes():
            master.write(sent)
            assert master.read_until(b"\n") == b"$\r\n", sent
            reply = rig.wait_for(lambda e: e["kind"] == "reply")
            assert reply.get("note", "") == note, sent
            rig.wait_for(lambda e: e["kind"] == "sent")
    sent_lines = [entry for entry in log.read_text().splitlines() if " tx " in entry]
    assert len(sent_lines) == len(value_notes())
    for (sent, note), entry in zip(value_notes(), sent_lines):
        assert re.search(r"turnaround_us=\d+" + re.escape(f" ({note})" if note else "") + "$",
                         entry), (sent, entry)


def test_pyvisa_adding_its_termination_to_a_line_that_has_one_is_told_so(tesmora_rig):
    pyvisa = pytest.importorskip("pyvisa")
    rig = tesmora_rig(instruments={"unit": {"tcp": True}}, events=True)
    address, port = rig.port("unit").split("//")[1].split(":")
    manager = pyvisa.ResourceManager("@py")
    try:
        unit = manager.open_resource(f"TCPIP::{address}::{port}::SOCKET",
                                     write_termination="\r\n", read_termination="\r\n",
                                     timeout=2000)
        unit.write("RTV1\r\n")
        chunk = next_chunk(rig)
        assert chunk["bytes"] == "RTV1\r\n\r\n"
        assert chunk["reason"].startswith("the line end doubled, CR LF CR LF")
        unit.close()
    finally:
        manager.close()
    assert rig.state("unit")["noReply"]["doubled_end"] == 1


@pytest.mark.skipif(not shutil.which("socat"), reason="socat is not installed")
@pytest.mark.parametrize("line", LINES)
def test_echo_e_through_socat_sends_an_lf_too_many(tesmora_rig, line):
    rig = tesmora_rig(instruments={"unit": line_options(line)}, events=True)
    port = rig.port("unit")
    target = ("TCP:" + port.split("//")[1]) if line == "tcp" else f"{port},raw,echo=0"
    subprocess.run(["bash", "-c", f"echo -e 'RTV1\\r\\n' | socat -u - {target}"], check=True,
                   timeout=10)
    chunk = next_chunk(rig)
    assert chunk["bytes"] == "RTV1\r\n\n"
    assert chunk["reason"].startswith("an LF too many after CR LF")


def test_a_cooked_pseudo_terminal_adds_a_cr_and_echoes_the_replies(tesmora_rig):
    """A shell's printf on a terminal left as `stty sane` leaves it: onlcr turns each LF into
    CR LF, and the terminal echoes what the instrument sends back to it."""
    rig = tesmora_rig(instruments=["unit"], events=True)
    terminal = rig.port("unit")

    def shell(command):
        subprocess.run(["sh", "-c", command + f" > {terminal} < {terminal}"], check=True,
                       timeout=10)

    shell("stty sane")
    shell(r"printf 'RTV1\r\n'")
    chunk = next_chunk(rig)
    assert chunk["bytes"] == "RTV1\r\r\n"
    assert chunk["reason"] == ("a CR too many before CR LF (the terminal adds a CR: onlcr); "
                               "the instrument takes CR LF")
    # 12 bytes, as the plug-in takes SET1 at: answered, and noted.
    shell(r"printf 'SET1 40.0\r\n'")
    assert next_chunk(rig)["bytes"] == "SET1 40.0\r\r\n"
    assert rig.wait_for(lambda e: e["kind"] == "reply")["note"] == (
        "taken as 400.0 C: the plug-in reads a 12-byte SET1 as four digits; the set point in "
        "effect is 150.0 C")
    echoed = next_chunk(rig)
    assert echoed["bytes"].startswith("$\r\n")
    assert echoed["reason"].startswith("the instrument's own reply $\\r\\n, come back")


def picocom_typing(rig, keys, after_each):
    """picocom in a tmux pane on the instrument's terminal, Enter sending CR LF; each key typed
    on its own, `after_each()` run after it."""
    session = f"tesmora-{id(rig)}"
    # Cooked first, so that picocom's raw mode tells when it has the terminal.
    subprocess.run(["stty", "sane", "-F", rig.port("unit")], check=True)
    subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "120", "-y", "20",
                    "picocom", "-q", "--omap", "crcrlf", rig.port("unit")], check=True)
    try:
        # picocom says nothing under -q: it is ready once it has the terminal in raw mode.
        deadline = time.monotonic() + 10
        while "-icanon" not in subprocess.run(["stty", "-a", "-F", rig.port("unit")],
                                              capture_output=True, text=True).stdout:
            assert time.monotonic() < deadline, "picocom did not open the terminal"
            time.sleep(0.01)
        for key in keys:
            subprocess.run(["tmux", "send-keys", "-t", session, key], check=True)
            after_each()
        screen = ""
        deadline = time.monotonic() + 10
        while "$" not in screen and time.monotonic() < deadline:
            screen = subprocess.run(["tmux", "capture-pane", "-p", "-t", session],
                                    capture_output=True, text=True).stdout
        return screen
    finally:
        subprocess.run(["tmux", "kill-session", "-t", session], check=False)


needs_picocom = pytest.mark.skipif(not (shutil.which("picocom") and shutil.which("tmux")),
                                   reason="picocom and tmux are not installed")


@needs_picocom
def test_a_line_typed_key_by_key_is_told_it_came_in_chunks(tesmora_rig):
    rig = tesmora_rig(instruments=["unit"], extra_args=["--gap-ms", str(GAP_MS)], events=True)
    chunks = []
    # Each key waits for the chunk of the one before: every key is a chunk of its own.
    picocom_typing(rig, ["S", "T", "R", "1", "Enter"], lambda: chunks.append(next_chunk(rig)))
    assert [c["bytes"] for c in chunks] == ["S", "T", "R", "1", "\r\n"]
    assert re.fullmatch(r"STR1\\r\\n came in 5 chunks over [\d.]+ m?s \(a pause of 20 ms ends a "
                        r"chunk\): send the line in one write; at a terminal, paste the line, or "
                        r"serve the instrument with --framing line", chunks[-1]["reason"])


@needs_picocom
def test_framing_by_line_answers_a_line_typed_key_by_key(tesmora_rig):
    rig = tesmora_rig(instruments={"unit": {"framing": "line"}},
                      extra_args=["--gap-ms", str(GAP_MS)], events=True)
    assert rig.state("unit")["framing"] == "line"
    # Pauses of several gaps between the keys, which framing by gap would make chunks of.
    screen = picocom_typing(rig, ["R", "T", "V", "1", "Enter"], lambda: time.sleep(0.1))
    chunk = next_chunk(rig)
    assert chunk["bytes"] == "RTV1\r\n" and "reason" not in chunk
    assert "+25.3 C$" in screen
