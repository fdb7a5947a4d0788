"""A test master for tesmora-host: starts the rig through the client (tesmora_rig), opens its
serial channel raw with termios, sends command lines and reads the instrument's replies."""

import atexit
import os
import select
import shutil
import socket
import sys
import tempfile
import termios
import threading
import time
import tty

import wine_line

# The rig is started as the shipped client starts it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import tesmora_rig  # noqa: E402
from tesmora_rig import RigError  # noqa: E402,F401

HOST = os.environ.get("TESMORA_HOST", "build/default/tesmora-host")
# tesmora-host.exe under wine, on COM ports joined to the master's end by a null-modem pair.
ON_COM_PORTS = bool(wine_line.WINE_RUN)
RUNNER = wine_line.command() if ON_COM_PORTS else []
# The COM lines of each rig started under wine: its folder and the lines by name.
_COM_LINES = {}
# Whether the host under test was built with its dashboard (--http).
DASHBOARD = os.environ.get("TESMORA_DASHBOARD", "1") == "1"
PLUGIN = os.path.join(os.path.dirname(HOST),
                      "Tesmora_Slave.dll" if HOST.endswith(".exe") else "Tesmora_Slave.so")


def resident_kb(pid):
    """The resident set of process `pid`, in kB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def make_raw(fd):
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[6][termios.VMIN] = 0
    attrs[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


class Port:
    """The master's end of the serial line."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        make_raw(self.fd)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def send(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.fd], [], 1.0)
            n = os.write(self.fd, view)
            view = view[n:]

    def read(self, size, timeout=2.0):
        """Up to `size` bytes, returning early only when `timeout` passes without them."""
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < size:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                data += os.read(self.fd, size - len(data))
        return data

    def reply_ending(self, timeout=2.0):
        """Everything up to and including the next LF."""
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                data += os.read(self.fd, 64)
        return data

    def ask(self, line, timeout=2.0):
        self.send(line)
        return self.reply_ending(timeout)


def start(*extra_args, instruments=None, still=True, runner=(), **options):
    """A rig as the suites start it, through the client: the tesmora-host in $TESMORA_HOST
    (under wine for tesmora-host.exe), its image still unless told otherwise, and its console
    on stdin. `runner` runs it (and wine, if need be); `options` go to tesmora_rig.start. Under
    wine each pseudo-terminal becomes a COM port joined to the master's end (at the
    instrument's link= path, if given)."""
    close_com_lines()
    lines = None
    if ON_COM_PORTS:
        instruments, lines = _over_com_ports(instruments)
    try:
        rig = tesmora_rig.start(instruments, host=HOST, runner=[*runner, *RUNNER], console=True,
                                extra_args=[*(["--still"] if still else []), *extra_args],
                                **options)
    except BaseException:
        if lines:
            _close(*lines)
        raise
    if lines:
        _COM_LINES[rig] = lines
    return rig


def _over_com_ports(instruments):
    """The instruments with a COM line for each pseudo-terminal, and (the lines' folder, the
    lines by name)."""
    folder = tempfile.mkdtemp(prefix="tesmora-com-")
    wanted = instruments if isinstance(instruments, dict) else dict.fromkeys(instruments or ["unit"])
    served, lines = {}, {}
    for name, given in wanted.items():
        given = dict(given or {})
        if not any(key in given for key in ("serial", "tcp", "rfc2217")):
            lines[name] = wine_line.ComLine(folder, given.pop("link", None))
            given["serial"] = lines[name].name
        served[name] = given
    return served, (folder, lines)


def close_com_lines():
    """The COM lines of the rigs started before, which have stopped by now (a line closed
    under a running rig would end it)."""
    while _COM_LINES:
        _close(*_COM_LINES.popitem()[1])


def _close(folder, lines):
    for line in lines.values():
        line.close()
    shutil.rmtree(folder, ignore_errors=True)


atexit.register(close_com_lines)


def line_path(rig, name=None):
    """What the master opens for instrument `name` (left out: the only one)."""
    lines = _COM_LINES.get(rig, (None, {}))[1]
    if lines:
        return lines[name or next(iter(lines))].master_path
    return rig.port(name)


def open_line(rig, name=None):
    return Port(line_path(rig, name))


def command(rig, line, timeout=5.0):
    """A control command typed on the rig's console; the status line of its answer."""
    return rig.console(line, timeout)[-1]


def transcript(rig):
    """What the rig has printed, one text."""
    return "\n".join(rig.stdout)


def connect_control(path):
    """A client of the control socket at `path`; on Windows the file names a loopback port and
    the token that must come first."""
    if not ON_COM_PORTS:
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.connect(path)
        return client
    with open(path) as file:
        address, port, token = file.read().split()
    client = socket.create_connection((address, int(port)))
    client.sendall(token.encode() + b"\n")
    return client


def ask_and_leave(address, line, shut_write=True):
    """A network master that connects to `address`, sends `line` and ends: with `shut_write`
    its writing side only, reading what comes back until the rig closes (None when the line
    was refused, still taken by the last master); else the whole socket at once (b"")."""
    with socket.create_connection(address, timeout=5) as connection:
        data = b""
        try:
            connection.sendall(line)
            if not shut_write:
                return b""
            connection.shutdown(socket.SHUT_WR)
            while True:
                piece = connection.recv(256)
                if not piece:
                    return data or None
                data += piece
        except OSError:  # reset, or not connected: refused at once
            return None


def run_host(*args, stdin=b"", timeout=10, runner=()):
    """Runs tesmora-host to completion; returns (status, stdout, stderr). On COM ports a run
    that is to end before its port opens names one for the pseudo-terminal."""
    if ON_COM_PORTS:
        args = [part for arg in args for part in (["--serial", "COM1"] if arg == "--pty" else [arg])]
    done = tesmora_rig.run(*args, input=stdin, host=HOST, runner=[*runner, *RUNNER],
                           timeout=timeout)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class ControlClient:
    """A client of the control socket, one command a line."""

    def __init__(self, path):
        self.socket = connect_control(path)
        self.socket.settimeout(10)
        self.file = self.socket.makefile("rwb")

    def send(self, data):
        self.file.write(data)
        self.file.flush()

    def status(self):
        """The answer's lines up to its status line, which comes last."""
        lines = []
        while True:
            text = self.file.readline().decode().rstrip("\n")
            lines.append(text)
            if text in ("ok", "") or text.startswith("error: "):
                return lines

    def command(self, line):
        self.send(line.encode() + b"\n")
        return self.status()[-1]

    def close(self):
        self.file.close()
        self.socket.close()


class Dashboard:
    """The dashboard of a rig started with --http 0, spoken to over raw sockets."""

    def __init__(self, rig):
        assert rig.dashboard, "no dashboard line"
        self.address = rig.dashboard[len("http://"):].split("/")[0]
        self.port = int(self.address.rsplit(":", 1)[1])
        self.token = rig.dashboard_token

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=10)

    def raw(self, method, path, headers, body=b""):
        head = "%s %s HTTP/1.1\r\n" % (method, path)
        head += "".join("%s: %s\r\n" % field for field in headers)
        if body:
            head += "Content-Length: %d\r\n" % len(body)
        return head.encode() + b"\r\n" + body

    def request(self, method, path, body=b"", token=True, extra=(), close=True):
        headers = [("Host", self.address)]
        if token:
            headers.append(("Authorization", "Bearer " + self.token))
        if body:
            headers.append(("Content-Type", "application/json"))
        if close:
            headers.append(("Connection", "close"))
        return self.raw(method, path, headers + list(extra), body)

    def exchange(self, request):
        """The status code of the one response to `request`, on a connection of its own."""
        with self.connect() as connection:
            connection.sendall(request)
            response = b""
            while b"\r\n" not in response:
                data = connection.recv(4096)
                if not data:
                    break
                response += data
        return int(response.split(b" ", 2)[1]) if response else None

    def response(self, request):
        """The head and the body of the one response to `request` (which closes), on a
        connection of its own."""
        with self.connect() as connection:
            connection.sendall(request)
            response = b""
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                response += data
        head, body = response.split(b"\r\n\r\n", 1)
        return head, body

    def control(self, line):
        body = ('{"command": "%s"}' % line).encode()
        return self.exchange(self.request("POST", "/api/control", body))


class Tricklers(threading.Thread):
    """80 connections without the token, a header byte each second, reconnecting when cut."""

    def __init__(self, dashboard):
        super().__init__(daemon=True)
        self.dashboard = dashboard
        self.stop = threading.Event()
        self.cut = 0

    def run(self):
        connections = [self.dashboard.connect() for _ in range(80)]
        while not self.stop.wait(1.0):
            for i, connection in enumerate(connections):
                try:
                    connection.sendall(b"G")
                    ready, _, _ = select.select([connection], [], [], 0)
                    if ready and not connection.recv(4096):
                        raise ConnectionResetError
                except OSError:
                    connection.close()
                    self.cut += 1
                    connections[i] = self.dashboard.connect()
        for connection in connections:
            connection.close()
