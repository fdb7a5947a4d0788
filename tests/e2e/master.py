"""A test master for tesmora-host: starts the host, opens its serial channel raw with termios,
sends command lines and reads the instrument's replies."""

import os
import select
import shutil
import signal as signals
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

import wine_line

# The start-up line is read as the shipped client reads it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from tesmora_rig import parse_serving  # noqa: E402

HOST = os.environ.get("TESMORA_HOST", "build/default/tesmora-host")
# tesmora-host.exe under wine, on COM ports joined to the master's end by a null-modem pair.
ON_COM_PORTS = bool(wine_line.WINE_RUN)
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


class Host:
    """tesmora-host serving on a new pseudo-terminal (or on `serial`, a device path; or, with
    `rig`, the instruments its arguments name). Its stdout is drained all along, so that it never
    blocks on a full pipe. `still` serves the image without the plant; `popen` goes to Popen
    (another stderr, a preexec_fn)."""

    def __init__(self, *args, serial=None, still=True, rig=False, **popen):
        mode = [] if rig else ["--serial", serial] if serial else ["--pty"]
        if still:
            mode.append("--still")
        arguments = [*mode, *args]
        self.lines_to_com = {}  # under wine: the master's path of each COM port
        self.folder = None
        if ON_COM_PORTS:
            arguments = self._over_com_ports(arguments)
        popen.setdefault("stderr", subprocess.PIPE)
        self.process = subprocess.Popen(
            host_command(*arguments), stdin=subprocess.PIPE, stdout=subprocess.PIPE, **popen)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()
        self.paths = {}
        if not rig:
            line = self.wait_for("serving on ")
            if line is None:
                raise RuntimeError("no 'serving on' line; stderr %r" % self.stop()[2])
            self.path = self._master_path(parse_serving(line)[1])

    def _over_com_ports(self, arguments):
        """The arguments for tesmora-host.exe: each pseudo-terminal becomes a COM port joined
        to the master's end (at its --link or link= path, if given)."""
        self.folder = tempfile.mkdtemp(prefix="tesmora-com-")
        out = []
        i = 0
        while i < len(arguments):
            argument = arguments[i]
            if argument == "--pty":
                link = arguments[arguments.index("--link") + 1] if "--link" in arguments else None
                out += ["--serial", self._com_line(link)]
            elif argument == "--link":
                i += 1
            elif argument == "--instrument" and not any(
                    key in arguments[i + 1] for key in ("serial=", "tcp=", "rfc2217=")):
                fields = arguments[i + 1].split(",")
                links = [f[len("link="):] for f in fields if f.startswith("link=")]
                kept = [f for f in fields if not f.startswith("link=")]
                out += [argument, ",".join(kept + ["serial=" + self._com_line(*links)])]
                i += 1
            else:
                out.append(argument)
            i += 1
        return out

    def _com_line(self, master_path=None):
        line = wine_line.ComLine(self.folder, master_path)
        self.lines_to_com[line.name] = line
        return line.name

    def _master_path(self, served):
        line = self.lines_to_com.get(served)
        return line.master_path if line else served

    def _close_lines(self):
        for line in self.lines_to_com.values():
            line.close()
        self.lines_to_com = {}
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def _drain(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, prefix, timeout=5.0, start=0):
        """The first stdout line from index `start` on that starts with `prefix`, or None."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines[start:]:
                    if line.startswith(prefix):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    return None
                self.changed.wait(left)

    def wait_serving(self, *names):
        """The pseudo-terminal of each named instrument of a rig, as it printed them."""
        for name in names:
            line = self.wait_for("serving %s on " % name)
            if line is None:
                raise RuntimeError("%s is not served; stderr %r" % (name, self.stop()[2]))
            self.paths[name] = self._master_path(parse_serving(line)[1])
        return self.paths

    def output(self):
        with self.changed:
            return list(self.lines)

    def open(self):
        return Port(self.path)

    def command(self, line, timeout=5.0):
        """Sends a control command on stdin and returns its answer's last line."""
        answer = self.answer(line, timeout)
        return answer[-1] if answer else None

    def answer(self, line, timeout=5.0):
        """Sends a control command on stdin and returns its whole answer, line by line."""
        start = len(self.output())
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            seen = self.output()[start:]
            for i, text in enumerate(seen):
                if text == "ok" or text.startswith("error:"):
                    return seen[: i + 1]
            time.sleep(0.005)
        return None

    def stop(self, signal=15):
        """Ends the host; returns (status, stdout, stderr)."""
        if ON_COM_PORTS and signal == signals.SIGTERM:
            signal = signals.SIGINT  # wine makes it a Ctrl+C, the way Windows stops a program
        if self.process.poll() is None:
            self.process.send_signal(signal)
        try:
            status = self.process.wait(timeout=10)
        finally:
            if self.process.poll() is None:
                self.process.kill()
        self.reader.join(timeout=5)
        err = self.process.stderr.read().decode() if self.process.stderr else ""
        self._close_pipes()
        self._close_lines()
        return status, "\n".join(self.output()), err

    def _close_pipes(self):
        for pipe in filter(None, (self.process.stdin, self.process.stdout, self.process.stderr)):
            try:
                pipe.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=5)
        self._close_pipes()
        self._close_lines()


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


def host_command(*args):
    """The command line that runs tesmora-host (under wine for tesmora-host.exe)."""
    return wine_line.command(HOST, *args) if ON_COM_PORTS else [HOST, *args]


def run_host(*args, stdin=b"", timeout=10):
    """Runs tesmora-host to completion; returns (status, stdout, stderr). On COM ports a run
    that is to end before its port opens names one for the pseudo-terminal."""
    if ON_COM_PORTS:
        args = [part for arg in args for part in (["--serial", "COM1"] if arg == "--pty" else [arg])]
    done = subprocess.run(host_command(*args), input=stdin, capture_output=True, timeout=timeout)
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
    """The dashboard of a host started with --http 0, spoken to over raw sockets."""

    def __init__(self, host):
        line = host.wait_for("dashboard on ")
        assert line, "no dashboard line"
        url = line.split()[-1]
        self.address = url[len("http://"):].split("/")[0]
        self.port = int(self.address.rsplit(":", 1)[1])
        self.token = url.split("#token=")[1]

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
