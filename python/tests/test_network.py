"""Network lines through clients no one here wrote: pyserial's socket:// and rfc2217://
handlers, PyVISA's TCPIP SOCKET resource, and raw telnet bytes for what those never send."""

import socket
import struct
import time

import pytest
import serial

IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253
COM_PORT = 44


def host_port(url):
    address, port = url.split("://", 1)[1].rsplit(":", 1)
    return address, int(port)


def line_chunk(rig):
    return rig.wait_for(lambda e: e["kind"] == "chunk")


def line_event(rig, words):
    return rig.wait_for(lambda e: e["kind"] == "line" and words in e["text"])


def test_a_raw_tcp_line_serves_one_master_at_a_time(tesmora_rig):
    rig = tesmora_rig(instruments={"unit": {"tcp": True}}, events=True)
    url = rig.port("unit")
    assert url.startswith("socket://127.0.0.1:")
    with serial.serial_for_url(url, timeout=2) as master:
        master.write(b"RTV1\r\n")
        assert master.read_until(b"\n") == b"+25.3 C$\r\n"
        before = rig.state()
        del before["plantMicros"]  # the real clock moves it
        assert before["network"]["master"].startswith("127.0.0.1:")
        # A second client is let in only to be closed: it reads the end at once.
        with socket.create_connection(host_port(url), timeout=2) as second:
            assert second.recv(16) == b""
            second_port = second.getsockname()[1]
        refused = line_event(rig, "refused")
        assert refused["text"] == f"refused 127.0.0.1:{second_port}: the port is open by " \
            f"{before['network']['master']}"
        after = rig.state()
        del after["plantMicros"]
        assert after == before
        master.write(b"RTI1\r\n")
        assert master.read_until(b"\n") == b"+21.5 C$\r\n"
    line_event(rig, "closed the port")
    assert rig.state()["network"]["master"] == ""
    # The port is free again for the next master.
    with serial.serial_for_url(url, timeout=2) as again:
        again.write(b"RTV1\r\n")
        assert again.read_until(b"\n") == b"+25.3 C$\r\n"


def test_an_unplugged_tcp_line_refuses_masters_until_it_is_back(tesmora_rig):
    rig = tesmora_rig(instruments={"unit": {"tcp": True}}, events=True)
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        rig.fault("unit", "unplug 10s")
        with pytest.raises(serial.SerialException, match="disconnected"):
            master.read(1)  # the connection ends
    # Its listener is closed, as a device server that is off: the connect itself is refused.
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(host_port(rig.port()), timeout=2)
    rig.clear_faults("unit")
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        master.write(b"RTV1\r\n")
        assert master.read_until(b"\n") == b"+25.3 C$\r\n"


def test_rfc2217_settings_are_logged_and_a_mismatch_warned(tesmora_rig, tmp_path):
    log = tmp_path / "traffic.log"
    rig = tesmora_rig(instruments={"unit": {"rfc2217": True, "log": log}}, events=True)
    assert rig.port().startswith("rfc2217://127.0.0.1:")
    with serial.serial_for_url(rig.port(), baudrate=9600, timeout=2) as master:
        master.write(b"RTV1\r\n")
        assert master.read_until(b"\n") == b"+25.3 C$\r\n"
        assert rig.state()["network"]["warning"] == ""
        master.baudrate = 19200
        warning = line_event(rig, "warning")
        assert "19200 8N1" in warning["text"] and "9600 8N1" in warning["text"]
        network = rig.state()["network"]
        assert network["masterSettings"]["baud"] == 19200
        assert network["lineSettings"]["baud"] == 9600
        assert network["warning"].startswith("warning:")
        master.baudrate = 9600
        line_event(rig, "matches the instrument's again")
        # The byte the telnet stream escapes (0xFF) arrives as itself, both ways.
        master.write(b"\xff\r\n")
        assert line_chunk(rig)["bytes"] == "\u00ff\r\n"
        for _ in range(20):
            rig.fault("unit", "garbage 64")
            master.write(b"RTV1\r\n")
            sent = rig.wait_for(lambda e: e["kind"] == "sent")["bytes"].encode("latin-1")
            assert master.read(len(sent)) == sent
            if b"\xff" in sent:
                break
        else:
            pytest.fail("no 0xFF in the garbage: the escape went untried")
    assert "19200" in rig.stderr
    text = log.read_text()
    assert "line the master sets the line to 19200 8N1" in text
    assert "line warning: the master's line is 19200 8N1" in text


def test_rfc2217_modem_lines_breaks_and_purges_without_polling(tesmora_rig, tmp_path):
    log = tmp_path / "traffic.log"
    rig = tesmora_rig(instruments={"unit": {"rfc2217": True, "log": log}}, events=True)
    # pyserial's client without ?poll_modem reads only the modem state the server sends unasked.
    with serial.serial_for_url(rig.port(), timeout=2) as master:
        assert (master.cts, master.dsr, master.cd, master.ri) == (True, True, True, False)
        master.send_break(0.05)
        master.reset_input_buffer()
        master.reset_output_buffer()
        master.write(b"RTV1\r\n")
        assert master.read_until(b"\n") == b"+25.3 C$\r\n"
        told = ["the master sends a break (SET-CONTROL 5: break on)",
                "the master ends its break (SET-CONTROL 6: break off)",
                "the master purges the line's receive buffer (PURGE-DATA 1)",
                "the master purges the line's transmit buffer (PURGE-DATA 2)"]
        for text in told:
            assert line_event(rig, text)["text"] == text
    rig.stop()
    logged = log.read_text()
    for text in told:
        assert "line " + text + "\n" in logged


def test_an_rfc2217_client_on_a_raw_line_is_told_to_open_socket(tesmora_rig):
    rig = tesmora_rig(instruments={"unit": {"tcp": True}}, events=True)
    url = rig.port().replace("socket://", "rfc2217://")
    # Its negotiation goes unanswered: the line is raw bytes.
    with pytest.raises(serial.SerialException):
        serial.serial_for_url(url, timeout=1)
    assert line_chunk(rig)["reason"].startswith("telnet negotiation, as an rfc2217:// client sends")
    assert rig.state()["noReply"]["telnet"] == 1


def subnegotiation(command, value):
    return bytes([IAC, SB, COM_PORT, command]) + value + bytes([IAC, SE])


def read_answers(client, count):
    """The next `count` COM-PORT-OPTION answers: (command, value) each."""
    data = b""
    answers = []
    deadline = time.monotonic() + 2
    while len(answers) < count and time.monotonic() < deadline:
        data += client.recv(256)
        while bytes([IAC, SB, COM_PORT]) in data and bytes([IAC, SE]) in data:
            start = data.index(bytes([IAC, SB, COM_PORT]))
            end = data.index(bytes([IAC, SE]), start)
            body = data[start + 3:end]
            answers.append((body[0], body[1:]))
            data = data[end + 2:]
    return answers


def test_rfc2217_values_out_of_range_are_refused_and_change_nothing(tesmora_rig):
    rig = tesmora_rig(instruments={"unit": {"rfc2217": True}}, events=True)
    cases = [
        # (command, value, the answer's value: the setting in effect)
        (1, struct.pack("!I", 12345), struct.pack("!I", 9600)),  # not a standard rate
        (2, bytes([9]), bytes([8])),                             # data size 5 to 8
        (3, bytes([6]), bytes([1])),                             # parity 1 to 5
        (4, bytes([4]), bytes([1])),                             # stop size 1 to 3
        (1, struct.pack("!I", 0), struct.pack("!I", 9600)),      # 0 asks
    ]
    with socket.create_connection(host_port(rig.port()), timeout=2) as client:
        client.sendall(bytes([IAC, WILL, COM_PORT]))
        for command, value, _ in cases:
            client.sendall(subnegotiation(command, value))
        answers = read_answers(client, len(cases) + 1)
        # The modem state comes first, unasked, as the option is agreed.
        assert answers == [(107, bytes([0xB0]))] + [
            (command + 100, answer) for command, value, answer in cases]
        assert rig.state()["network"]["masterSettings"] == {
            "baud": 9600, "dataBits": 8, "parity": "N", "stopBits": 1.0}
        for words in ["refused baud rate 12345", "refused data size 9", "refused parity 6",
                      "refused stop size 4"]:
            assert "the line stays 9600 8N1" in line_event(rig, words)["text"]
        # A control value out of range gets no answer and a note; the line still works.
        client.sendall(subnegotiation(5, bytes([200])) + b"RTV1\r\n")
        line_event(rig, "refused COM-PORT-OPTION command 5")
        reply = b""
        while not reply.endswith(b"\n"):
            reply += client.recv(64)
        assert reply.endswith(b"+25.3 C$\r\n")
    assert rig.state()["network"]["warning"] == ""


def test_an_unplug_tells_an_rfc2217_master_its_modem_lines_dropped(tesmora_rig):
    rig = tesmora_rig(instruments={"unit": {"rfc2217": True}}, events=True)
    with socket.create_connection(host_port(rig.port()), timeout=2) as client:
        client.sendall(bytes([IAC, WILL, COM_PORT]))
        assert read_answers(client, 1) == [(107, bytes([0xB0]))]  # carrier, DSR, CTS on
        rig.fault("unplug 10s")
        # Then carrier, DSR and CTS off, each with its change bit, and the connection ends.
        assert read_answers(client, 1) == [(107, bytes([0x0B]))]
        assert client.recv(16) == b""


def test_pyvisa_talks_to_a_tcp_line(tesmora_rig):
    pyvisa = pytest.importorskip("pyvisa")
    rig = tesmora_rig(instruments={"unit": {"tcp": True}}, events=True)
    address, port = host_port(rig.port())
    manager = pyvisa.ResourceManager("@py")
    try:
        instrument = manager.open_resource(f"TCPIP::{address}::{port}::SOCKET",
                                           read_termination="\r\n", write_termination="\r\n",
                                           timeout=2000)
        assert instrument.query("RTV1") == "+25.3 C$"
        instrument.close()
    finally:
        manager.close()
