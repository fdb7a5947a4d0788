#!/usr/bin/env python3
"""A soak of tesmora-host under hostile input: a rig of 32 instruments on paced 9600-baud
pseudo-terminals, each polled at the line's full rate, and three on network lines (one TCP, two
RFC 2217), with the dashboard (a WebSocket page attached), a recorder and a control socket, and
stderr a pipe nobody reads; meanwhile a hostile local client cycles through every oversized or
malformed input the rig bounds, masters that close with their last bytes, readers of the
recording that never read, an RFC 2217 master flapping its baud rate without reading the
answers, and a second rig on the control socket. At the end: the replies missed (none may be:
the hostile input asks for no fault that drops one), resident memory and descriptors through
the run, and the status of replaying the recording.

    bench/hostile_soak.py BUILD_DIR [SECONDS]     (default 600)
"""

import os
import re
import select
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import master  # noqa: E402
import tesmora_rig  # noqa: E402  (on the path master.py gives)

INSTRUMENTS = 32
NETWORK = [("n0", "tcp"), ("n1", "rfc2217"), ("n2", "rfc2217")]  # closing masters; baud flapping
TIMEOUT = 2.0  # a reply not there by then is missed
REPLY = re.compile(rb"^[+-]\d\d\.\d C\$\r\n$")


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def set_baud(rate):
    return bytes([255, 250, 44, 1]) + rate.to_bytes(4, "big") + bytes([255, 240])


class Pollers(threading.Thread):
    """Every port: RTV1, its reply, at once the next RTV1."""

    def __init__(self, paths):
        super().__init__(daemon=True)
        self.ports = [master.Port(path) for path in paths]
        self.stop = threading.Event()
        self.exchanges = self.missed = self.wrong = 0
        self.slowest = 0.0

    def run(self):
        by_fd = {port.fd: port for port in self.ports}
        asked = {}
        pending = {port.fd: b"" for port in self.ports}
        while not self.stop.is_set():
            now = time.monotonic()
            for fd in by_fd:
                if fd not in asked:
                    os.write(fd, b"RTV1\r\n")
                    asked[fd] = now
                elif now - asked[fd] > TIMEOUT:
                    self.missed += 1
                    pending[fd] = b""
                    del asked[fd]
            ready, _, _ = select.select(list(by_fd), [], [], 0.05)
            for fd in ready:
                pending[fd] += os.read(fd, 4096)
                if pending[fd].endswith(b"\n"):
                    self.slowest = max(self.slowest, time.monotonic() - asked.pop(fd))
                    self.exchanges += 1
                    if not REPLY.match(pending[fd]):
                        self.wrong += 1
                    pending[fd] = b""


class Page(threading.Thread):
    """The dashboard's page: a WebSocket whose frames are read and dropped."""

    def __init__(self, dashboard):
        super().__init__(daemon=True)
        self.connection = dashboard.connect()
        self.connection.sendall(dashboard.raw("GET", "/ws", [
            ("Host", dashboard.address), ("Origin", "http://" + dashboard.address),
            ("Connection", "Upgrade"), ("Upgrade", "websocket"), ("Sec-WebSocket-Version", "13"),
            ("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="),
            ("Sec-WebSocket-Protocol", "tesmora, token." + dashboard.token)]))
        self.received = 0

    def run(self):
        try:
            while True:
                data = self.connection.recv(1 << 16)
                if not data:
                    return
                self.received += len(data)
        except OSError:
            return


class Hostile:
    """One pass through the bounded inputs; each step checks that the rig refused it."""

    def __init__(self, host, control, dashboard, folder, lines):
        self.host, self.control = host, control
        self.dashboard, self.folder, self.lines = dashboard, folder, lines
        self.client = master.ControlClient(control)
        self.cycles = self.surprises = self.refusals = 0
        self.closing_served = self.downloads_refused = 0
        self.zero = os.path.join(folder, "zero.jsonl")
        with open(self.zero, "w") as f:
            f.write("")

    def expect(self, got, wanted, what):
        if got != wanted:
            self.surprises += 1
            sys.stderr.write("soak: %s gave %r, not %r\n" % (what, got, wanted))

    def refused(self, answer, what):
        self.expect(answer.startswith("error: ") if answer else None, True, what)

    def run_host(self, *args):
        return tesmora_rig.run(*args, host=master.HOST, timeout=30).returncode

    def cycle(self):
        refused = self.dashboard.request("GET", "/api/rig", token=False, close=False)
        steps = [
            lambda: self.refused(self.client.command("@i0 fault garbage 100000000000"), "garbage"),
            lambda: self.refused(master.command(self.host, "@i1 fault drop 99999999"), "drop"),
            lambda: self.expect(self.dashboard.control("@i2 fault split 65 1"), 400, "split"),
            lambda: self.refused(self.client.command("advance 100000h"), "advance"),
            lambda: self.refused(self.client.command("advance 9200000000000000000us"), "overflow"),
            lambda: self.client.command("advance 10000h"),  # bounded; refused past a century
            lambda: self.flood_dashboard(refused),
            lambda: self.endless_line(),
            lambda: self.expect(self.run_host("--pty", "--scenario", "/dev/zero"), 2, "/dev/zero"),
            lambda: self.expect(self.run_host("replay", self.zero), 2, "empty replay"),
            lambda: self.expect(self.run_host("--pty", "--still", "--control", self.control), 2,
                                "second rig"),
            lambda: self.expect(self.dashboard.exchange(self.dashboard.request(
                "GET", "/api/rig", extra=[("Host", "evil.example")])), 400, "two Host headers"),
            lambda: self.many_clients(),
            lambda: self.closing_masters("n0"),
            lambda: self.closing_masters("n1"),
            lambda: self.slow_recording_readers(),
            lambda: self.flap_baud_rates("n2"),
        ]
        for step in steps:
            step()
        self.cycles += 1

    def flood_dashboard(self, refused):
        # A connection that never shows the token may be closed for the tricklers' newer ones.
        answered = b""
        try:
            with self.dashboard.connect() as connection:
                connection.sendall(refused * 3000)
                while answered.count(b"HTTP/1.1 401") < 3000:
                    data = connection.recv(1 << 16)
                    if not data:
                        break
                    answered += data
        except OSError:
            pass
        self.refusals += answered.count(b"HTTP/1.1 401")

    def endless_line(self):
        self.client.send(b"x" * (8 << 20) + b"\n")
        self.expect(self.client.status()[-1],
                    "error: control line over 4096 bytes: ignored up to its line end", "long line")

    def closing_masters(self, name):
        # Each closes with its last bytes; the next is served once the last is gone.
        for i in range(20):
            reply = master.ask_and_leave(self.lines[name], b"RTV1\r\n", shut_write=i % 5 != 4)
            deadline = time.monotonic() + 5
            while reply is None and time.monotonic() < deadline:
                time.sleep(0.005)
                reply = master.ask_and_leave(self.lines[name], b"RTV1\r\n")
            if reply == b"":
                continue
            self.expect(bool(reply and REPLY.match(reply)), True, "a closing master on " + name)
            self.closing_served += 1

    def slow_recording_readers(self):
        readers = []
        for _ in range(6):
            reader = socket.socket()
            reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            reader.connect(("127.0.0.1", self.dashboard.port))
            reader.sendall(self.dashboard.request("GET", "/api/recording"))
            readers.append(reader)
        for reader in readers:
            reader.settimeout(5)
            try:
                status = reader.recv(12)
            except OSError:
                status = b""
            reader.close()
            # Sent (into the socket's buffers), or refused beyond the four held at once.
            self.expect(status in (b"HTTP/1.1 200", b"HTTP/1.1 503"), True, "a recording reader")
            self.downloads_refused += status == b"HTTP/1.1 503"

    def flap_baud_rates(self, name):
        with socket.create_connection(self.lines[name], timeout=5) as connection:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            for i in range(500):
                connection.sendall(set_baud(19200 if i % 2 else 9600))

    def many_clients(self):
        clients = []
        for _ in range(80):
            try:
                clients.append(master.ControlClient(self.control))
            except OSError:
                break
        for client in clients:
            client.close()


def main():
    build = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 600.0
    master.HOST = os.path.join(build, "tesmora-host")
    folder = tempfile.mkdtemp(prefix="soak-")
    control = os.path.join(folder, "rig.sock")
    recording = os.path.join(folder, "soak.jsonl")
    names = ["i%d" % i for i in range(INSTRUMENTS)]
    instruments = {**dict.fromkeys(names), **{name: {kind: 0} for name, kind in NETWORK}}
    # stderr: a pipe nobody reads.
    unread, stderr = os.pipe()
    host = master.start("--pace", "--clock", "virtual", "--http", "0", "--record", recording,
                        instruments=instruments, still=False, control=control, stderr=stderr)
    os.close(stderr)
    paths = {name: host.port(name) for name in instruments}
    lines = {name: ("127.0.0.1", int(paths[name].rsplit(":", 1)[1])) for name, _ in NETWORK}
    dashboard = master.Dashboard(host)
    for name in names:
        master.command(host, "@%s start" % name)
    pollers = Pollers([paths[name] for name in names])
    page = Page(dashboard)
    tricklers = master.Tricklers(dashboard)
    for thread in (pollers, page, tricklers):
        thread.start()
    hostile = Hostile(host, control, dashboard, folder, lines)
    # Warm-up: the journal, the histories and the allocator's pools fill to their bounds.
    started = time.monotonic()
    while time.monotonic() - started < min(30.0, seconds / 10):
        hostile.cycle()
    before = resident_kb(host.process.pid)
    started = time.monotonic()
    samples, fds, series = [], [], []
    while time.monotonic() - started < seconds:
        hostile.cycle()
        samples.append(resident_kb(host.process.pid))
        fds.append(descriptors(host.process.pid))
        if len(series) < 1 + (time.monotonic() - started) // (seconds / 10):
            series.append((round(time.monotonic() - started), samples[-1], fds[-1]))
    after = resident_kb(host.process.pid)
    peak = max(samples)
    middle = samples[len(samples) // 2]
    for thread in (pollers, tricklers):
        thread.stop.set()
    pollers.join()
    tricklers.join()
    try:
        host.stop()
    except master.RigError:
        pass
    status = host.process.returncode
    os.close(unread)
    size = os.path.getsize(recording)
    replay = tesmora_rig.run("replay", recording, host=master.HOST, timeout=600)
    print("soak: %d s, %d instruments, %d hostile cycles (%d surprises)"
          % (seconds, INSTRUMENTS, hostile.cycles, hostile.surprises))
    print("replies: %d exchanges, %d missed, %d malformed, slowest %.3f s"
          % (pollers.exchanges, pollers.missed, pollers.wrong, pollers.slowest))
    print("dashboard: %d refusals answered to the flood, tricklers cut off %d times, the page "
          "received %d bytes" % (hostile.refusals, tricklers.cut, page.received))
    print("resident: %d kB after warm-up, %d kB half-way, %d kB at the end, %d kB at the peak"
          % (before, middle, after, peak))
    print("series (s, kB, descriptors): " + ", ".join("%d %d %d" % point for point in series))
    print("descriptors: %d to %d" % (min(fds), max(fds)))
    print("network masters closing with their last bytes served: %d; recording downloads "
          "refused beyond the 4 held at once: %d"
          % (hostile.closing_served, hostile.downloads_refused))
    print("host status %d; recording %d bytes; replay status %d: %s"
          % (status, size, replay.returncode, (replay.stdout + replay.stderr).decode().strip()[-300:]))
    shutil.rmtree(folder)
    return 0 if (pollers.missed == 0 and pollers.wrong == 0 and hostile.surprises == 0
                 and status == 0 and replay.returncode == 0) else 1


if __name__ == "__main__":
    sys.exit(main())
