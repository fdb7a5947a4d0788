"""A running tesmora-host, driven over its control socket's JSON lines."""

from __future__ import annotations

import collections
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from typing import IO, Any, Callable, Dict, Iterable, Iterator, List, Mapping, Optional
from typing import Sequence, Tuple, TypeVar, Union

from tesmora_rig._host import find_host, host_command

# How the rig is stopped: on Windows Ctrl+Break to the rig's own process group; elsewhere SIGINT,
# which the rig takes as SIGTERM and wine passes to a Windows build as Ctrl+C.
if sys.platform == "win32":
    _PROCESS_GROUP = subprocess.CREATE_NEW_PROCESS_GROUP
    _STOP_SIGNAL = signal.CTRL_BREAK_EVENT
else:
    _PROCESS_GROUP = 0
    _STOP_SIGNAL = signal.SIGINT

# How long the rig may take to say where it serves, and to stop.
START_TIMEOUT = 15.0
STOP_TIMEOUT = 10.0
# Events kept for events() and wait_for(); the oldest go first beyond this.
EVENTS_KEPT = 100000

# The start-up lines (docs/options.md).
_SERVING = re.compile(r"^serving (?:(\S+) )?on (\S+)$")
_DASHBOARD = re.compile(r"^dashboard on (\S+)$")
_EVENTS_SO_FAR = re.compile(r"^events so far: (\d+)$")

# A JSON object as the rig sends it: an answer, a snapshot or an event.
Json = Dict[str, Any]
_Asked = TypeVar("_Asked")
_Answer = TypeVar("_Answer")
# start(instruments=...): names, or a mapping of name to its options (or None).
Instruments = Union[Sequence[str], Mapping[str, Optional[Mapping[str, Any]]]]


def parse_serving(line: str) -> Optional[Tuple[Optional[str], str]]:
    """The rig's start-up line for one port (docs/options.md): "serving on PATH" for a rig of
    one, "serving NAME on PATH" for each of several. Gives (NAME or None, PATH), or None for any
    other line."""
    served = _SERVING.match(line)
    return (served.group(1), served.group(2)) if served else None


def parse_dashboard(line: str) -> Optional[str]:
    """The dashboard's start-up line, "dashboard on URL" (docs/options.md): gives the URL,
    its token after "#token=", or None for any other line."""
    dashboard = _DASHBOARD.match(line)
    return dashboard.group(1) if dashboard else None


def parse_events_so_far(line: str) -> Optional[int]:
    """The last start-up line, "events so far: N" (docs/options.md): gives N, the seq of the
    last event the rig published before it served, or None for any other line."""
    told = _EVENTS_SO_FAR.match(line)
    return int(told.group(1)) if told else None


class RigError(Exception):
    """What the client raises about the rig: it would not start, or stopped with a failure (the
    message holds its stderr); and the base of ControlError and UnknownInstrument."""


class UnknownInstrument(RigError, KeyError):
    """A name the rig has no instrument of."""


class ControlError(RigError):
    """The rig refused a control command; it changed nothing. `error` is the rig's reason."""

    def __init__(self, command: str, error: str) -> None:
        super().__init__(f"{command!r}: {error}")
        self.command = command
        self.error = error


def _number(value: float) -> str:
    """A number as the rig's grammar reads it back to the same double: repr, never rounded."""
    return repr(float(value))


def _line_option(key: str, value: Any) -> str:
    """tcp=/rfc2217= take True (a free port), a port number or "ADDRESS:PORT"."""
    if key in ("tcp", "rfc2217") and value is True:
        value = 0
    return f"{key}={value}"


# An instrument served on one of these is no pseudo-terminal.
_NOT_PTY = ("serial", "tcp", "rfc2217")


def has_pseudo_terminals(host: Optional[str] = None) -> bool:
    """Whether the tesmora-host (default: find_host()) serves pseudo-terminals: a Windows build
    (tesmora-host.exe) serves COM ports and network lines only."""
    return not (host or find_host()).lower().endswith(".exe")


def _instrument_args(instruments: Optional[Instruments], host: str,
                     link_folder: str) -> Tuple[List[str], List[str], Dict[str, str]]:
    """Each pseudo-terminal gets a link in `link_folder` unless it names its own (or link=False),
    so that a master can open the same path again after an unplug gives the line a new device."""
    if instruments is None:
        instruments = ["unit"]
    if isinstance(instruments, str):
        raise TypeError("instruments takes a list of names or a mapping of name to options")
    entries: Iterable[Tuple[str, Optional[Mapping[str, Any]]]] = (
        instruments.items() if isinstance(instruments, Mapping)
        else ((name, None) for name in instruments))
    args: List[str] = []
    names: List[str] = []
    links: Dict[str, str] = {}
    for name, options in entries:
        given = dict(options or {})
        if given.get("link") is False:
            del given["link"]
        elif "link" not in given and not any(k in given for k in _NOT_PTY):
            # An instrument given no line gets the host's own: a pseudo-terminal, else TCP.
            if has_pseudo_terminals(host):
                given["link"] = os.path.join(link_folder, name)
            else:
                given["tcp"] = True
        fields = [name] + [_line_option(k, v) for k, v in given.items()]
        args += ["--instrument", ",".join(fields)]
        names.append(name)
        link = given.get("link")
        if link:
            links[name] = str(link)
    return args, names, links


def _named(args: Tuple[Any, ...], count: int,
           helper: str) -> Tuple[Optional[str], Tuple[Any, ...]]:
    """A helper's (name, the rest): the instrument's name comes first, or is left out."""
    if len(args) == count + 1:
        return args[0], args[1:]
    if len(args) == count:
        return None, args
    raise TypeError(f"{helper} takes [name,] and {count} argument(s), not {len(args)}")


def _as_text(command: str) -> Optional[bytes]:
    """The command as the text line the control socket takes, where that line means what the
    JSON request does: one line, not blank, not a JSON object (an over-long one is refused
    alike). As text a command costs the client about half what a JSON request does."""
    stripped = command.lstrip(" \t")
    if not stripped or stripped[0] == "{" or "\n" in command or "\r" in command or "\0" in command:
        return None
    return command.encode() + b"\n"


class _Lines:
    """One connection to the control socket: JSON requests or text commands out, their answers
    (and the events, once asked for) back."""

    def __init__(self, path: str) -> None:
        if stat.S_ISSOCK(os.stat(path).st_mode):
            self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.socket.connect(path)
            self.file = self.socket.makefile("rwb")
            return
        # The Windows build: the file names a loopback port and the token its first line shows.
        with open(path) as named:
            address, port, token = named.read().split()
        self.socket = socket.create_connection((address, int(port)))
        self.file = self.socket.makefile("rwb")
        self.file.write(token.encode() + b"\n")
        self.file.flush()

    def send(self, request: Json) -> None:
        self.file.write(json.dumps(request).encode() + b"\n")
        self.file.flush()

    def run(self, line: bytes) -> Tuple[str, bool]:
        """A command as a text line (see _as_text); its answer text and whether it was taken,
        or the reason it was refused and False."""
        self.file.write(line)
        self.file.flush()
        answer = b""
        while True:
            text = self.file.readline()
            if text == b"ok\n":
                return answer.decode(errors="replace"), True
            if text.startswith(b"error: "):
                return text[7:-1].decode(errors="replace"), False
            if not text.endswith(b"\n"):
                raise RigError("the rig closed its control socket")
            answer += text

    def ask(self, request: Json) -> Json:
        self.send(request)
        return self.receive()

    def receive(self) -> Json:
        line = self.file.readline()
        if not line:
            raise RigError("the rig closed its control socket")
        answer: Json = json.loads(line)
        return answer

    def close(self) -> None:
        try:
            self.file.close()
        except OSError:
            pass  # a request still buffered for a rig that has gone
        finally:
            self.socket.close()


class Rig:
    """A running rig. Use start() to make one; a context manager that stops it on exit."""

    def __init__(self, args: List[str], names: Optional[List[str]],
                 links: Optional[Dict[str, str]] = None, timeout: float = START_TIMEOUT,
                 events: bool = False, directory: Optional[str] = None, *,
                 console: bool = False, stderr: Optional[Union[int, IO[Any]]] = None,
                 control: Optional[Union[str, os.PathLike[str]]] = None) -> None:
        # From a rig file (names None) the names come from the snapshot once it serves.
        self._from_file = names is None
        self.names: List[str] = names or []
        # A pseudo-terminal's link outlives an unplug, which gives the line a new device.
        self._links = links or {}
        self.args = args
        self._directory = directory or tempfile.mkdtemp(prefix="tesmora-rig-")
        self._control_path = str(control or os.path.join(self._directory, "control.sock"))
        self._ports: Dict[str, str] = {}
        self._stdout: List[str] = []
        self._printed = threading.Condition()
        self._stdout_ended = False
        self._stderr: List[str] = []
        self._events: collections.deque[Json] = collections.deque(maxlen=EVENTS_KEPT)
        # The seq events() and wait_for() start from: the first event after the start-up lines,
        # or the last reset's; the rig keeps a backlog of its events for a watcher that comes
        # late.
        self._since = 1
        self._feed_ended = False
        self._arrived = threading.Condition()
        self._lock = threading.Lock()
        self._stopped = False
        self._commands: Optional[_Lines] = None
        self._feed: Optional[_Lines] = None
        self.dashboard: Optional[str] = None
        self.process = subprocess.Popen(
            args + ["--control", self._control_path],
            stdin=subprocess.PIPE if console else subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE if stderr is None else stderr, creationflags=_PROCESS_GROUP)
        self._threads = [threading.Thread(target=self._read_stdout, daemon=True)]
        if stderr is None:
            self._threads.append(threading.Thread(target=self._read_stderr, daemon=True))
        for thread in self._threads:
            thread.start()
        try:
            self._wait_until_serving(timeout)
            self._commands = _Lines(self._control_path)
            if self._from_file:
                instruments = self.snapshot()["instruments"]
                self.names = [instrument["name"] for instrument in instruments]
                self._ports = self._served(len(self.names), timeout)
            if events:
                self._watch()
        except BaseException:
            self._kill()
            raise

    # -- starting and stopping

    def _read_stdout(self) -> None:
        assert self.process.stdout is not None
        for raw in self.process.stdout:
            with self._printed:
                self._stdout.append(raw.decode(errors="replace").rstrip("\n"))
                self._printed.notify_all()
        with self._printed:
            self._stdout_ended = True
            self._printed.notify_all()

    def _read_stderr(self) -> None:
        assert self.process.stderr is not None
        for raw in self.process.stderr:
            self._stderr.append(raw.decode(errors="replace"))

    def _printed_lines(self, first: int, deadline: float) -> Iterator[str]:
        """The lines printed from index `first` on, as they come, until `deadline` (then
        TimeoutError) or the end of stdout (then the iteration ends)."""
        while True:
            with self._printed:
                while first >= len(self._stdout) and not self._stdout_ended:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise TimeoutError
                    self._printed.wait(left)
                if first >= len(self._stdout):
                    return
                line = self._stdout[first]
            first += 1
            yield line

    def _wait_until_serving(self, timeout: float) -> None:
        # From a rig file the names come from the snapshot, once the first port is served.
        wanted = 1 if self._from_file else len(self.names)
        printed = self._printed_lines(0, time.monotonic() + timeout)
        try:
            for line in printed:
                served = parse_serving(line)
                if served:
                    self._ports[served[0] or (self.names or [""])[0]] = served[1]
                    if len(self._ports) == wanted:
                        break
            else:
                self.process.wait()
                for thread in self._threads[1:]:
                    thread.join(timeout=5)  # its stderr read to the end
                raise RigError(
                    f"tesmora-host exited with status {self.process.returncode}:\n{self.stderr}")
            # The dashboard's line, when there is one, and the count of events so far follow.
            for line in printed:
                self.dashboard = parse_dashboard(line) or self.dashboard
                so_far = parse_events_so_far(line)
                if so_far is not None:
                    self._since = so_far + 1
                    break
        except TimeoutError:
            raise RigError(f"the rig did not say where it serves in {timeout} s\n{self.stderr}")

    def _served(self, count: int, timeout: float) -> Dict[str, str]:
        """What each of the first `count` serving lines names: the link a rig file gave, or the
        port."""
        ports: Dict[str, str] = {}
        try:
            for line in self._printed_lines(0, time.monotonic() + timeout):
                served = parse_serving(line)
                if served:
                    ports[served[0] or self.names[0]] = served[1]
                    if len(ports) == count:
                        return ports
        except TimeoutError:
            pass
        raise RigError(f"the rig did not say where it serves all of {self.names}\n{self.stderr}")

    def _kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self._finish()

    def _finish(self) -> None:
        self._stopped = True
        with self._arrived:
            self._arrived.notify_all()  # a wait for an event ends
        for lines in (self._commands, self._feed):
            if lines:
                lines.close()
        if self.process.stdin:
            try:
                self.process.stdin.close()
            except OSError:
                pass  # a line still buffered for a rig that has gone
        # A reader ends at its pipe's end, which a process the rig started may hold off (wine's
        # server, started by the first Windows program, keeps its pipes): such a pipe is left
        # to its daemon thread, as closing it under the thread would wait for it.
        for thread, pipe in zip(self._threads, (self.process.stdout, self.process.stderr)):
            thread.join(timeout=STOP_TIMEOUT)
            if pipe and not thread.is_alive():
                pipe.close()
        shutil.rmtree(self._directory, ignore_errors=True)

    def stop(self, signal: Optional[int] = None) -> None:
        """Stops the rig with `signal` (default: SIGINT; Ctrl+Break on Windows); RigError if it
        exited with a failure. Calling it again does nothing."""
        if self._stopped:
            return
        if self.process.poll() is None:
            self.process.send_signal(_STOP_SIGNAL if signal is None else signal)
        try:
            self.process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self._kill()
            raise RigError(f"tesmora-host did not stop in {STOP_TIMEOUT} s; killed\n{self.stderr}")
        self._finish()
        if self.process.returncode != 0:
            raise RigError(
                f"tesmora-host exited with status {self.process.returncode}:\n{self.stderr}")

    def __enter__(self) -> Rig:
        return self

    def __exit__(self, *failure: object) -> None:
        self.stop()

    @property
    def control_socket(self) -> str:
        """The control socket's path: JSON lines or text commands, for the owner only."""
        return self._control_path

    @property
    def stderr(self) -> str:
        """What the rig has written to stderr so far."""
        return "".join(self._stderr)

    @property
    def stdout(self) -> List[str]:
        """The lines the rig has printed so far: where it serves, the console's answers and,
        with start(transcript=True), every exchange as the console transcript shows it."""
        with self._printed:
            return list(self._stdout)

    def console(self, line: str, timeout: float = 5.0) -> List[str]:
        """Types `line` on the rig's console (start(console=True)): its answer as printed, line
        by line, to the status line ("ok" or "error: WHY") that ends it, with the transcript's
        lines printed meanwhile among them. RigError when no status line comes within `timeout`
        seconds."""
        if self.process.stdin is None:
            raise RigError("the console needs start(console=True)")
        with self._printed:
            first = len(self._stdout)
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        answer = []
        try:
            for printed in self._printed_lines(first, time.monotonic() + timeout):
                answer.append(printed)
                if printed == "ok" or printed.startswith("error: "):
                    return answer
        except TimeoutError:
            pass
        raise RigError(f"no answer to {line!r} on the console in {timeout} s\n{self.stderr}")

    # -- ports and control

    def port(self, name: Optional[str] = None) -> str:
        """What a master opens: the link given, a device path, or a socket:// or rfc2217://
        URL for serial.serial_for_url."""
        name = self._name(name)
        return self._links.get(name, self._ports[name])

    def _name(self, name: Optional[str]) -> str:
        if name is None:
            if len(self.names) != 1:
                raise ValueError(f"several instruments: name one of {self.names}")
            return self.names[0]
        if name not in self._ports:
            raise UnknownInstrument(f"no instrument {name!r} (there are {self.names})")
        return name

    @property
    def dashboard_token(self) -> Optional[str]:
        """The dashboard's token (the URL's #token=), or None without --http."""
        return self.dashboard.split("#token=", 1)[1] if self.dashboard else None

    def history(self, name: Optional[str] = None, window: float = 300) -> Json:
        """The instrument's history over the last `window` plant seconds, as GET /api/history
        answers it in JSON (docs/api.md); needs the dashboard (extra_args=["--http", "0"])."""
        if not self.dashboard:
            raise RigError("history needs the dashboard: start the rig with --http")
        base = self.dashboard.split("#", 1)[0].rstrip("/")
        query = urllib.parse.urlencode({"instrument": self._name(name), "window": window})
        request = urllib.request.Request(f"{base}/api/history?{query}",
                                         headers={"Authorization": f"Bearer {self.dashboard_token}"})
        try:
            with urllib.request.urlopen(request, timeout=STOP_TIMEOUT) as answer:
                history: Json = json.loads(answer.read())
                return history
        except urllib.error.HTTPError as refused:
            raise RigError(f"history refused: {refused.code} {refused.read().decode(errors='replace')}")

    def request(self, request: Json) -> Json:
        """One JSON request on the control socket; its answer object."""
        return self._exchange(_Lines.ask, request)

    def _exchange(self, exchange: Callable[[_Lines, _Asked], _Answer], asked: _Asked) -> _Answer:
        with self._lock:
            if self._stopped:
                raise RigError("the rig has stopped")
            assert self._commands is not None
            try:
                return exchange(self._commands, asked)
            except OSError as gone:
                raise RigError(f"the rig's control socket has gone ({gone})\n{self.stderr}")

    def control(self, *args: Optional[str]) -> str:
        """control([name,] command): runs a control command for instrument `name` (left out or
        None: the only one, or a command for the whole rig); its answer text. ControlError when
        the rig refuses it."""
        name, (command,) = _named(args, 1, "control")
        assert command is not None
        line = command if name is None else f"@{self._name(name)} {command}"
        text = _as_text(line)
        told: str
        if text is None:
            answer = self.request({"command": line})
            taken, told = answer["ok"], answer["answer" if answer["ok"] else "error"]
        else:
            told, taken = self._exchange(_Lines.run, text)
        if not taken:
            raise ControlError(line, told)
        return told

    def advance(self, seconds: float) -> None:
        """Moves the virtual clock on (start(clock="virtual"))."""
        self.control(None, f"advance {round(seconds * 1e6)}us")

    def advance_until(self, condition: str, within: Optional[float] = None,
                      name: Optional[str] = None) -> float:
        """Moves the virtual clock on to the first tick at which `condition` holds ("process >=
        40", "alarm 1 on", "stopped": docs/scenarios.md#conditions), judged on instrument
        `name`, and returns the plant seconds reached. ControlError when it does not hold within
        `within` seconds (default 24 h); the clock is then left at that bound."""
        bound = "" if within is None else f" within {round(within * 1e6)}us"
        answer = self.control(name, f"advance until {condition}{bound}")
        return float(answer.strip()[len("plant time "):].rstrip("s"))

    def speed(self, factor: float) -> None:
        """On the real clock: plant time from now on runs `factor` times as fast as real time
        (0.01 to 1000)."""
        self.control(None, f"speed {_number(factor)}")

    def pause(self) -> None:
        """On the real clock: plant time stands still; the lines keep serving."""
        self.control(None, "pause")

    def resume(self) -> None:
        """On the real clock: plant time runs on from where it stood."""
        self.control(None, "resume")

    def reset(self, name: Optional[str] = None) -> None:
        """The whole rig back to the state it started serving in (plant time 0, faults off,
        the image, plant, timeline and history as they were); the lines stay open and masters
        stay connected. With a name, that instrument alone: its own plant time starts again at
        0 while the rig's clock and the others go on. events() and wait_for() go on from the
        reset's own event: on a watched rig the events before it are taken."""
        line = "reset" if name is None else f"@{self._name(name)} reset"
        if self._feed is not None:
            self.control(None, line)
            self.wait_for(lambda e: bool(e["kind"] == "control" and e["command"] == line))
            return
        # The answer's seq is the last event's before the reset: its own event is the next.
        answer = self.request({"command": line})
        if not answer["ok"]:
            raise ControlError(line, answer["error"])
        self._since = answer["seq"] + 1

    # Each helper takes the instrument's name first, or leaves it out for the only one.

    def set_word(self, *args: Any) -> None:
        """set_word([name,] index, value)"""
        name, (index, value) = _named(args, 2, "set_word")
        self.control(name, f"word {index}={value}")

    def set_flag(self, *args: Any) -> None:
        """set_flag([name,] index, value)"""
        name, (index, value) = _named(args, 2, "set_flag")
        self.control(name, f"flag {index}={value}")

    def alarm(self, *args: Any, on: bool = True) -> None:
        """alarm([name,] input[, on])"""
        if args and isinstance(args[-1], bool):
            args, on = args[:-1], args[-1]
        name, (input,) = _named(args, 1, "alarm")
        self.control(name, f"alarm {input} {'on' if on else 'off'}")

    def fault(self, *args: Optional[str], on: Optional[str] = None) -> None:
        """fault([name,] text[, on=COMMAND]): a line fault, "drop 2", "corrupt 1",
        "unplug 500ms", r"reply +99.9\x20C$\r\n" (see the rig's help); with `on`, one that acts
        on the replies to that command only: fault("drop 1", on="RTV1")."""
        name, (text,) = _named(args, 1, "fault")
        self.control(name, f"fault {text}" + (f" on {on}" if on else ""))

    def clear_faults(self, name: Optional[str] = None) -> None:
        self.control(name, "fault clear")

    def start_unit(self, name: Optional[str] = None) -> None:
        self.control(name, "start")

    def stop_unit(self, name: Optional[str] = None) -> None:
        self.control(name, "stop")

    def snapshot(self) -> Json:
        """The whole snapshot object (docs/api.md)."""
        answer = self.request({"snapshot": True})
        snapshot: Json = answer["snapshot"]
        return snapshot

    def state(self, name: Optional[str] = None) -> Json:
        """The snapshot's object for one instrument: words, flags, plant, faults, port, ..."""
        name = self._name(name)
        for instrument in self.snapshot()["instruments"]:
            if instrument["name"] == name:
                found: Json = instrument
                return found
        raise KeyError(name)

    # -- events

    def _watch(self, from_now: bool = False) -> None:
        # The rig writes its events only to those who ask: a rig nobody watches serves each
        # command without writing them, and keeps them for a watcher that comes.
        with self._lock:
            if self._feed is not None or self._stopped:
                return
            self._feed = _Lines(self._control_path)
            self._feed.send({"events": True} if from_now else {"events": True, "since": self._since})
            self._feed.receive()
            self._threads.append(threading.Thread(target=self._read_events, daemon=True))
            self._threads[-1].start()

    def _read_events(self) -> None:
        assert self._feed is not None
        try:
            while True:
                event = self._feed.receive()
                with self._arrived:
                    self._events.append(event)
                    self._arrived.notify_all()
        except (RigError, OSError, ValueError):
            with self._arrived:
                self._feed_ended = True
                self._arrived.notify_all()

    def _next_event(self, deadline: Optional[float]) -> Optional[Json]:
        self._watch()
        with self._arrived:
            while not self._events:
                left = None if deadline is None else deadline - time.monotonic()
                if self._stopped or self._feed_ended or (left is not None and left <= 0):
                    return None
                self._arrived.wait(timeout=left)
            return self._events.popleft()

    def events(self, timeout: Optional[float] = None) -> Iterator[Json]:
        """The rig's events (the recording's JSON objects, as dicts, each with its seq) from the
        first one not taken yet, as they come; ends after `timeout` seconds without one, or with
        the rig. They start from the rig's start, or from its last reset(), whenever the first
        call that reads them comes (the rig keeps its newest events for a watcher that comes late,
        docs/limits.md); where the rig had let some go first, an item {"kind": "lost", "count": N} comes
        in their place. start(events=True) watches from the start, beyond that bound."""
        while True:
            event = self._next_event(None if timeout is None else time.monotonic() + timeout)
            if event is None:
                return
            yield event

    def clear_events(self) -> None:
        """Forgets the events not taken yet (and watches the rig from now, if not already)."""
        self._watch(from_now=True)
        with self._arrived:
            self._events.clear()

    def wait_for(self, predicate: Callable[[Json], bool], timeout: float = 5.0,
                 plant_timeout: Optional[float] = None) -> Json:
        """Takes events until one for which `predicate(event)` is true, and returns it;
        TimeoutError when none comes within `timeout` seconds of real time or, when
        `plant_timeout` is given, when an event comes more than `plant_timeout` seconds of plant
        time (the events' plant_us) after the snapshot's plant time when the wait began. A
        "lost" item is not shown to `predicate`; the TimeoutError counts what was lost."""
        deadline = time.monotonic() + timeout
        plant_deadline: Optional[float] = None
        if plant_timeout is not None:
            plant_deadline = self.snapshot()["plantMicros"] + plant_timeout * 1e6
        lost = 0
        while True:
            event = self._next_event(deadline)
            if event is None:
                unseen = f" ({lost} events were lost before they were read)" if lost else ""
                raise TimeoutError(f"no matching event within {timeout} s{unseen}")
            if event["kind"] == "lost":
                lost += event["count"]
                continue
            if plant_deadline is not None and event.get("plant_us", 0) > plant_deadline:
                raise TimeoutError(f"no matching event within {plant_timeout} s of plant time")
            if predicate(event):
                return event


def _command(host: Optional[str], runner: Sequence[str]) -> Tuple[str, List[str]]:
    command = host_command(host, runner)
    return command[-1], command


def start(instruments: Optional[Instruments] = None, clock: Optional[str] = None,
          scenario: Optional[Union[str, os.PathLike[str]]] = None, host: Optional[str] = None,
          extra_args: Iterable[object] = (), timeout: float = START_TIMEOUT, events: bool = False,
          speed: Optional[float] = None,
          config: Optional[Union[str, os.PathLike[str]]] = None, *,
          runner: Sequence[str] = (), transcript: bool = False, console: bool = False,
          stderr: Optional[Union[int, IO[Any]]] = None,
          control: Optional[Union[str, os.PathLike[str]]] = None) -> Rig:
    """Starts a rig and returns it once every instrument is served.

    instruments: a list of names, or a mapping of name to options: "tcp" or "rfc2217" (True
    for a free port, a port, or "ADDRESS:PORT"), "link", "serial", "scenario", "log", and
    "upstream" (a real unit behind it: a device, "socket://HOST:PORT" or "rfc2217://HOST:PORT",
    docs/proxy.md) with "upstream_timeout". Default: one, "unit", on a pseudo-terminal, or on a
    TCP line where the host has none (Windows). A pseudo-terminal gets a link of its own unless
    given one (or link=False): port() is that path, which outlives an unplug.
    clock: "real" or "virtual" (plant time moves only on advance()). speed: on the real clock,
    how many times as fast as real time plant time runs (--speed). scenario: a YAML file for
    every instrument without its own. host: the tesmora-host to run (default: find_host()).
    extra_args: more tesmora-host options. events: watch the rig's events from the start (else
    the first call that reads them is handed those the rig has kept since it started, up to its
    backlog's bound: a rig nobody watches serves each command faster).
    config: a rig file (--rig, docs/options.md) that names the instruments and their lines in
    place of `instruments`; the other arguments win over it, and port() gives what each is
    served on (the link the file gave a pseudo-terminal, as the rig's serving line names it).
    runner: a command that runs the host, its arguments after it: ["wine"] for tesmora-host.exe
    on Linux (default: $TESMORA_RUNNER, split into words as a POSIX shell splits them). transcript: print every exchange (no --quiet), for rig.stdout. console: take
    commands on stdin, for rig.console(). stderr: where the rig's stderr goes, a descriptor or
    a file (default: kept for rig.stderr and RigError's messages). control: the control
    socket's path (default: in a folder of the rig's own), which the rig removes when it
    stops."""
    if clock not in (None, "real", "virtual"):
        raise ValueError(f"clock takes 'real' or 'virtual', not {clock!r}")
    if config is not None and instruments is not None:
        raise ValueError("give the instruments in the rig file or as instruments, not both")
    host, args = _command(host, runner)
    directory = tempfile.mkdtemp(prefix="tesmora-rig-")
    args += (["--clock", clock] if clock else []) + ([] if transcript else ["--quiet"])
    names: Optional[List[str]] = None
    links: Dict[str, str] = {}
    if config is None:
        instrument_args, names, links = _instrument_args(instruments, host, directory)
        args += instrument_args
    else:
        args += ["--rig", str(config)]
    if speed is not None:
        args += ["--speed", _number(speed)]
    if scenario is not None:
        args += ["--scenario", str(scenario)]
    return Rig(args + [str(a) for a in extra_args], names, links, timeout, events, directory,
               console=console, stderr=stderr, control=control)


def run(*args: object, input: bytes = b"", host: Optional[str] = None, runner: Sequence[str] = (),
        timeout: float = START_TIMEOUT) -> subprocess.CompletedProcess[bytes]:
    """Runs tesmora-host with `args` to its end, `input` on its stdin, and gives its status,
    stdout and stderr: --version, --list-ports, a console session (no port: each input line one
    chunk), or the error an option meets. host and runner as for start()."""
    _, command = _command(host, runner)
    return subprocess.run(command + [str(a) for a in args], input=input, capture_output=True,
                          timeout=timeout)
