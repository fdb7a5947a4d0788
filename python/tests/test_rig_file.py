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


def test_a_rig_files_paths_are_read_from_its_folder(tmp_path, monkeypatch):
    # The rig file in conf/, run from elsewhere/ by a relative path: its link, scenario, log
    # and recording are conf/'s; a scenario found only from the working directory still loads,
    # with a warning naming conf/; a bare name is an installed scenario.
    conf, elsewhere = tmp_path / "conf", tmp_path / "elsewhere"
    (conf / "scenarios").mkdir(parents=True)
    elsewhere.mkdir()
    (conf / "scenarios" / "hot.yaml").write_text("start:\n  words: {2: 400}\n")
    (elsewhere / "legacy.yaml").write_text("start:\n  words: {2: 315}\n")
    (conf / "rig.yaml").write_text("""\
record: session.jsonl
instruments:
  near: {link: tty-near, scenario: scenarios/hot.yaml, log: near.log}
  old: {tcp: 0, scenario: legacy.yaml}
  example: {tcp: 0, scenario: warm-up}
""")
    monkeypatch.chdir(elsewhere)
    with open(tmp_path / "stderr.txt", "w+") as stderr:
        with api.start(config="../conf/rig.yaml", stderr=stderr) as rig:
            assert rig.port("near") == "../conf/tty-near"
            assert ask(rig.port("near")) == b"+40.0 C$\r\n"
            assert ask(rig.port("old")) == b"+31.5 C$\r\n"
            assert ask(rig.port("example")) == b"+20.0 C$\r\n"
            assert (conf / "tty-near").is_symlink()
        stderr.seek(0)
        warnings = [line for line in stderr.read().splitlines() if "warning" in line]
    assert warnings == [
        "tesmora-host: warning: ../conf/rig.yaml:4:27: instruments.old.scenario: legacy.yaml is "
        "read from the working directory; it is not in ../conf/, the folder the paths of this "
        "file are read from (give it from there)"]
    assert (conf / "session.jsonl").stat().st_size > 0
    assert (conf / "near.log").stat().st_size > 0
    assert not (elsewhere / "session.jsonl").exists()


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
