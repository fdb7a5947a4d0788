"""--scenario NAME through the real tesmora-host: a file at that path first, else an example
scenario that comes with it (beside it in a build tree), by name with or without ".yaml"."""

import tesmora_rig as api

# (files in the working directory, --scenario, the first reply to RTV1 or the error)
CASES = [
    ({}, "warm-up", "< +20.0 C$"),
    ({}, "warm-up.yaml", "< +20.0 C$"),
    ({"warm-up": "start:\n  words: {2: 400}\n"}, "warm-up", "< +40.0 C$"),
    ({"mine.yaml": "start:\n  words: {2: 315}\n"}, "mine.yaml", "< +31.5 C$"),
    ({}, "nonesuch", "tesmora-host: nonesuch: cannot open: No such file or directory"),
    ({}, "elsewhere/warm-up", "tesmora-host: elsewhere/warm-up: cannot open: No such file or directory"),
]


def test_a_scenario_is_a_file_else_an_installed_one_by_name(tmp_path, monkeypatch):
    for number, (files, given, expected) in enumerate(CASES):
        folder = tmp_path / str(number)
        folder.mkdir()
        for name, text in files.items():
            (folder / name).write_text(text)
        monkeypatch.chdir(folder)
        done = api.run("--scenario", given, input=b"RTV1\n")
        if expected.startswith("<"):
            assert done.returncode == 0, (given, done.stderr)
            replies = [line for line in done.stdout.decode().splitlines() if line.startswith("<")]
            assert replies[0].startswith(expected), (given, replies)
        else:
            assert done.returncode == 2, given
            assert done.stderr.decode().splitlines()[0] == expected, given
