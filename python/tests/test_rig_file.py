"""A rig file (--rig) through the real tesmora-host: three instruments on three kinds of line,
one with its own scenario, served at once and found by start(config=...); and each bad form
refused with one exact error and exit status 2."""

import socket

import serial

import tesmora_rig as api


def ask(port, command=b"RTV1\r\n"):
    with serial.serial_for_url(port, timeout=2) as line:
        line.write(command)
        return line.read_until(b"\n")


def test_a_rig_file_serves_its_instruments(tmp_path):
    (tmp_path / "hot.yaml").write_text("start:\n  words: {2: 400}\n")
    config = tmp_path / "rig.yaml"
    config.write_text(f"""\
clock: virtual
gap-ms: 5
instruments:
  pty: {{link: {tmp_path / "tty"}}}
  raw: {{tcp: 0}}
  telnet: {{rfc2217: 0, scenario: {tmp_path / "hot.yaml"}}}
""")
    with api.start(config=config) as rig:
        assert rig.names == ["pty", "raw", "telnet"]
        assert rig.snapshot()["virtualClock"] is True
        assert ask(str(tmp_path / "tty")) == b"+25.3 C$\r\n"
        assert ask(rig.port("raw")).endswith(b" C$\r\n")
        assert rig.port("telnet").startswith("rfc2217://127.0.0.1:")
        assert ask(rig.port("telnet")) == b"+40.0 C$\r\n"


def test_each_bad_rig_file_gets_one_exact_error_and_status_2(tmp_path):
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen()
    port = busy.getsockname()[1]
    cases = [
        ("unknown", "clock: virtual\ncolour: red\n", "2:1: colour: unknown key (a rig file takes "),
        ("twice", "instruments:\n  a: {}\n  a: {tcp: 0}\n", "3:3: instruments.a: given twice"),
        ("one-link", "instruments:\n  a: {link: x}\n  b: {link: x}\n",
         "3:13: instruments.b.link: the link of instrument a too"),
        ("busy", f"instruments:\n  a: {{}}\n  b: {{tcp: {port}}}\n",
         None),
    ]
    for name, text, error in cases:
        config = tmp_path / f"{name}.yaml"
        config.write_text(text)
        done = api.run("--rig", config)
        assert done.returncode == 2, (name, done.stderr)
        first = done.stderr.decode().splitlines()[0]
        if error is None:
            assert first == f"tesmora-host: cannot listen on 127.0.0.1 port {port}: " \
                            "Address already in use", first
        else:
            assert first.startswith(f"tesmora-host: {config}:{error}"), first
    busy.close()
