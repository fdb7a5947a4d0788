"""A rig file (--rig) through the real tesmora-host: three instruments on three kinds of line,
one with its scenario by path, one with its scenario inline, served at once and found by
start(config=...); and each bad form refused with one exact error and exit status 2."""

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
  pty: {{link: {tmp_path / "tty"}, scenario: {tmp_path / "hot.yaml"}}}
  raw: {{tcp: 0}}
  telnet:
    rfc2217: 0
    scenario:
      start:
        words: {{2: 315}}
""")
    with api.start(config=config) as rig:
        assert rig.names == ["pty", "raw", "telnet"]
        assert rig.snapshot()["virtualClock"] is True
        assert ask(str(tmp_path / "tty")) == b"+40.0 C$\r\n"
        assert ask(rig.port("raw")) == b"+25.3 C$\r\n"
        assert rig.port("telnet").startswith("rfc2217://127.0.0.1:")
        assert ask(rig.port("telnet")) == b"+31.5 C$\r\n"


def test_each_bad_rig_file_gets_one_exact_error_and_status_2(tmp_path):
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen()
    port = busy.getsockname()[1]
    cases = [
        ("unknown", "clock: virtual\ncolour: red\n",
         '2:1: unknown key "colour" (a rig file takes plugin, word, flag, offline, keep-markers, '
         "pty, link, serial, baud, gap-ms, scenario, still, clock, speed, framing, pace, seed, "
         "control, log, record, http, http-allow-remote, line-allow-remote, quiet, instruments)"),
        ("twice", "instruments:\n  a: {}\n  a: {tcp: 0}\n", '3:3: instruments: key "a" given twice'),
        ("one-link", "instruments:\n  a: {link: x}\n  b: {link: x}\n",
         "3:13: instruments.b.link: the link of instrument a too"),
        ("busy", f"instruments:\n  a: {{}}\n  b: {{tcp: {port}}}\n",
         None),
        ("inline", "instruments:\n  a:\n    tcp: 0\n    scenario:\n      start: {words: {30: 1}}\n",
         "5:27: instruments.a.scenario.start.words.30: word 30 is outside the image (0 to 21)"),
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
            assert first == f"tesmora-host: {config}:{error}", first
    busy.close()
