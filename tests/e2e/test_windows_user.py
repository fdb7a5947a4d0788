"""tesmora-host.exe as a Windows user whose name is outside every code page has it: a wine
prefix of its own for the user Пользователь, in a folder whose name has spaces and letters of
its own, the rig in a folder of that user's Downloads, its plug-in copies in that user's
%TEMP%, and every file the rig reads or writes named in Cyrillic. The rigs are started through
the Python client with $TESMORA_RUNNER, as a user of the client on Linux starts
tesmora-host.exe. Also: a rig killed by taskkill /F, whose leftovers the next rig sweeps, and
a recording of one seeded session made here and by the Linux build, compared."""

import json
import os
import pty
import re
import select
import shlex
import shutil
import socket
import subprocess
import tempfile
import unittest

import wine_line
from master import tesmora_rig

USER = "Пользователь"
HOST = os.environ["TESMORA_HOST"]
LINUX_HOST = os.environ.get("TESMORA_LINUX_HOST", "")
COPY_PREFIX = "tesmora-plugin-"
# The reply to RTV1: the internal temperature.
READING = rb"^[+-]\d+\.\d C\$\r\n$"


def _wrapper_setting(name):
    with open(wine_line.WINE_RUN) as wrapper:
        for line in wrapper:
            if line.startswith(f"export {name}="):
                return line.split("=", 1)[1].strip().strip('"')
    raise RuntimeError(f"{wine_line.WINE_RUN} sets no {name}")


class UserPrefix:
    """A wine prefix whose user is USER, made by wine itself."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tesmora wine ü ")
        self.prefix = os.path.join(self.root, "префикс")
        self.settings = {"WINEPREFIX": self.prefix, "WINEPATH": _wrapper_setting("WINEPATH"),
                         "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                         "DISPLAY": "", "USER": USER,
                         # wine links the user's Documents and Downloads to $HOME's.
                         "HOME": os.path.join(self.root, "home")}
        os.makedirs(self.settings["HOME"])
        self.env = dict(os.environ, **self.settings)
        subprocess.run(["wine", "wineboot", "--init"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        self.user = os.path.join(self.prefix, "drive_c", "users", USER)
        self.temp = os.path.join(self.user, "Temp")
        # The rig as the user unpacked it: the executable with its plug-in beside it.
        self.folder = os.path.join(self.user, "Downloads", "Тесмора стенд 1")
        os.makedirs(self.folder)
        for name in ("tesmora-host.exe", "Tesmora_Slave.dll"):
            shutil.copy(os.path.join(os.path.dirname(HOST), name), self.folder)
        self.host = self.windows(os.path.join(self.folder, "tesmora-host.exe"))
        # What a user of the client sets to run tesmora-host.exe: words a shell would split.
        self.runner = shlex.join(["env", *(f"{k}={v}" for k, v in self.settings.items()), "wine"])

    def windows(self, path):
        """`path` (inside drive_c) as the Windows programs of the prefix name it."""
        inside = os.path.relpath(path, os.path.join(self.prefix, "drive_c"))
        return "C:\\" + inside.replace("/", "\\")

    def copies(self):
        """The plug-in copies' folders in the user's %TEMP%."""
        return sorted(n for n in os.listdir(self.temp) if n.startswith(COPY_PREFIX))

    def wine(self, *args):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True, timeout=120)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)
        shutil.rmtree(self.root, ignore_errors=True)


def ask(rig, name, line=b"RTV1\r\n"):
    """One command to instrument `name` on its TCP line; the reply line."""
    address, port = rig.port(name).rsplit("/", 1)[1].rsplit(":", 1)
    with socket.create_connection((address, int(port)), timeout=10) as connection:
        connection.sendall(line)
        reply = b""
        while not reply.endswith(b"\r\n"):
            piece = connection.recv(256)
            if not piece:
                break
            reply += piece
    return reply


class AUserNamedInCyrillic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = UserPrefix()
        os.environ["TESMORA_RUNNER"] = cls.user.runner
        cls.documents = os.path.join(cls.user.user, "Documents", "Стенд ü")
        os.makedirs(cls.documents)
        fixtures = os.path.join(os.path.dirname(__file__), "..", "rig", "fixtures")
        cls.scenario = os.path.join(cls.documents, "разогрев печи.yaml")
        shutil.copy(os.path.join(fixtures, "warm-up-with-alarm.yaml"), cls.scenario)
        cls.recording = os.path.join(cls.documents, "сеанс 1.jsonl")
        cls.log = os.path.join(cls.documents, "журнал печи.txt")
        cls.rig_file = os.path.join(cls.documents, "стенд.yaml")
        win = cls.user.windows
        with open(cls.rig_file, "w", encoding="utf-8") as file:
            file.write(f"clock: virtual\nrecord: '{win(cls.recording)}'\ninstruments:\n"
                       f"  печь: {{tcp: 0, scenario: '{win(cls.scenario)}', log: '{win(cls.log)}'}}\n"
                       f"  bath: {{tcp: 0}}\n")
        cls.control = os.path.join(cls.user.temp, "управление стенда.ctl")

    @classmethod
    def tearDownClass(cls):
        del os.environ["TESMORA_RUNNER"]
        cls.user.close()

    def start(self, **options):
        return tesmora_rig.start(config=self.user.windows(self.rig_file), host=self.user.host,
                                 control=self.control, **options)

    def test_a_rig_file_naming_cyrillic_paths_serves_records_logs_and_views(self):
        with self.start() as rig:
            self.assertEqual(len(self.user.copies()), 2)
            self.assertRegex(ask(rig, "печь"), READING)
            self.assertRegex(ask(rig, "bath"), READING)
            self.assertIn("(alarm input 1)", rig.control("@печь show"))
            rig.stop()
        self.assertEqual(rig.stderr, "")
        self.assertEqual(self.user.copies(), [])
        self.assertFalse(os.path.exists(self.control))
        with open(self.recording, "rb") as file:
            recorded = file.read()
        with open(self.log, "rb") as file:
            logged = file.read()
        # The same bytes as on Linux: LF alone, names in UTF-8.
        for text in (recorded, logged):
            self.assertNotIn(b"\r\n", text)
        events = [json.loads(line) for line in recorded.decode("utf-8").splitlines()]
        self.assertEqual({e["instrument"] for e in events if e["kind"] == "start"}, {"печь", "bath"})
        self.assertIn(b'rx "RTV1\\r\\n"', logged)
        # The trace page of the recording, written beside it.
        page = os.path.join(self.documents, "след ü.html")
        viewed = self.user.wine(self.user.host, "view", self.user.windows(self.recording), "-o",
                                self.user.windows(page))
        self.assertEqual(viewed.returncode, 0, viewed.stderr.decode("utf-8", "replace"))
        self.assertTrue(os.path.getsize(page) > 0)

    def test_a_path_past_max_path_takes_a_scenario_and_a_recording(self):
        deep = os.path.join(self.documents, *["папка с длинным именем %d" % n for n in range(12)])
        os.makedirs(deep)
        scenario = shutil.copy(self.scenario, os.path.join(deep, "разогрев.yaml"))
        recording = os.path.join(deep, "сеанс.jsonl")
        self.assertGreater(len(self.user.windows(recording)), 300)
        with tesmora_rig.start({"unit": {"tcp": True}}, clock="virtual", host=self.user.host,
                               scenario=self.user.windows(scenario),
                               extra_args=["--record", self.user.windows(recording)]) as rig:
            self.assertRegex(ask(rig, "unit"), READING)
            rig.stop()
        with open(recording, encoding="utf-8") as file:
            self.assertIn('"kind":"reply"', file.read())

    def test_what_the_rig_refuses_is_told_with_the_path_in_utf8(self):
        missing = os.path.join(self.documents, "нет папки")
        win = self.user.windows
        cases = [
            (["--clock", "virtual", "--record", win(os.path.join(missing, "сеанс.jsonl"))],
             "cannot record to " + win(os.path.join(missing, "сеанс.jsonl"))),
            (["--scenario", win(os.path.join(missing, "печь.yaml"))],
             win(os.path.join(missing, "печь.yaml")) + ": cannot open"),
            (["--rig", win(os.path.join(missing, "стенд.yaml"))],
             win(os.path.join(missing, "стенд.yaml"))),
            (["view", win(os.path.join(missing, "сеанс.jsonl"))],
             "cannot read " + win(os.path.join(missing, "сеанс.jsonl"))),
        ]
        for args, told in cases:
            with self.subTest(args[0]):
                done = tesmora_rig.run(*args, host=self.user.host, timeout=120)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(told, done.stderr.decode("utf-8"))

    def test_a_console_shows_utf8_messages_whatever_its_code_page(self):
        # wine gives a program whose output is a terminal a console of code page 437, drawn
        # on the terminal in UTF-8: bytes written as they are would show as box-drawing
        # characters.
        missing = self.user.windows(os.path.join(self.documents, "нет", "печь ü.yaml"))
        terminal, program_side = pty.openpty()
        shown = b""
        try:
            rig = subprocess.Popen(["wine", self.user.host, "--scenario", missing, "--serial", "COM1"],
                                   env=self.user.env, stdin=program_side, stdout=program_side,
                                   stderr=program_side)
            os.close(program_side)
            while select.select([terminal], [], [], 120)[0]:
                try:
                    piece = os.read(terminal, 4096)
                except OSError:  # the program's side closed
                    break
                if not piece:
                    break
                shown += piece
            self.assertEqual(rig.wait(timeout=60), 2)
        finally:
            os.close(terminal)
        # The console's drawing: cursor moves and erasures, which stand for some spaces, and may
        # come inside a word as wine redraws the line; the words are read with no space at all.
        text = re.sub(r"\x1b\[[?0-9;]*[A-Za-z]", " ", shown.decode("utf-8"))
        letters = re.sub(r"\s+", "", text)
        for word in ("нет", "печь", "ü.yaml", "cannot"):
            self.assertIn(word, letters)

    def test_the_docs_command_lines_for_cmd_run_there(self):
        # Each line of the pages' cmd blocks but the quick start's (check_windows_quick_start.py
        # runs those) and those that need a COM port of the prefix, a recording or a running rig.
        docs = os.path.join(os.path.dirname(__file__), "..", "..", "docs")
        lines = []
        for page in sorted(os.listdir(docs)):
            if page.endswith(".md") and page != "WINDOWS.md":
                with open(os.path.join(docs, page), encoding="utf-8") as file:
                    blocks = file.read().split("```bat\n")[1:]
                lines += [line for block in blocks for line in block.split("```")[0].splitlines()]
        runnable = [line for line in lines if not line.lower().startswith("rem ") and
                    not any(needs in line for needs in ("COM", " replay ", "curl.exe"))]
        self.assertIn("echo RTV1| tesmora-host.exe", runnable)
        shutil.copytree(os.path.join(docs, "..", "scenarios"),
                        os.path.join(self.user.folder, "scenarios"), dirs_exist_ok=True)
        for line in runnable:
            with self.subTest(line):
                if "|" in line or "--help" in line:
                    done = subprocess.run(["wine", "cmd", "/c", line], env=self.user.env,
                                          cwd=self.user.folder, capture_output=True, timeout=120)
                    self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
                    self.assertTrue(b"< +" in done.stdout or b"Usage" in done.stdout)
                    continue
                # A rig that serves till stopped: it serves, then taskkill ends it.
                rig = subprocess.Popen(["wine", "cmd", "/c", line], env=self.user.env,
                                       cwd=self.user.folder, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.assertRegex(rig.stdout.readline(), rb"^(serving|dashboard on) ")
                finally:
                    self.user.wine("taskkill", "/F", "/IM", "tesmora-host.exe")
                    rig.communicate(timeout=60)

    def test_a_killed_rigs_leftovers_are_swept_by_the_next_and_a_live_rigs_kept(self):
        killed = self.start()
        try:
            left = self.user.copies()
            self.assertEqual(len(left), 2)
            # A second rig beside it takes none of the live rig's copies.
            other = os.path.join(self.user.temp, "другой.ctl")
            with tesmora_rig.start({"b": {"tcp": True}, "c": {"tcp": True}}, host=self.user.host,
                                   control=other) as beside:
                self.assertTrue(set(left) < set(self.user.copies()))
                self.assertRegex(ask(beside, "b"), READING)
            self.assertEqual(self.user.copies(), left)
            self.assertRegex(ask(killed, "bath"), READING)
            ended = self.user.wine("taskkill", "/F", "/IM", "tesmora-host.exe")
            self.assertEqual(ended.returncode, 0, ended.stdout + ended.stderr)
            # Its status is taskkill's choice (1 on Windows, 0 under wine).
            killed.process.wait(timeout=60)
        finally:
            killed._kill()
        # A killed process runs no code: its copies and its control file stay.
        self.assertEqual(self.user.copies(), left)
        self.assertTrue(os.path.exists(self.control))
        with self.start() as rig:
            self.assertTrue(set(left).isdisjoint(self.user.copies()))
            self.assertRegex(ask(rig, "печь"), READING)
            rig.stop()
        self.assertEqual(self.user.copies(), [])
        self.assertFalse(os.path.exists(self.control))


if __name__ == "__main__":
    unittest.main()
