"""A stand-in for the real unit behind a proxied instrument (upstream=), of the tests' own: it
answers in the instrument's forms, as a table says, so that a test can plant where it differs
from the emulation. Shared by the client's tests (python/tests/test_proxy.py) and the end-to-end
suite that runs it on COM ports under wine (test_proxy_line.py)."""

import os
import select
import socket
import threading
import time
import tty

# Longer than the tests' gap (20 ms): inside one reply, it makes two.
PAUSE = 0.2
# What the stand-in says, by line: a list of pieces, PAUSE between them; None leaves the line
# unanswered. Each list is taken in turn, the last kept.
PLANTED = {
    b"RTV1\r\n": [[b"+21.0 C$\r\n"], [b"+21.4 C$\r\n"]],  # values of its own, moving
    b"RPV1\r\n": [[b"2.50 Bar$\r\n"]],  # another width: 2.5 Bar$ from the emulation
    b"RFV1\r\n": [None],  # a command it leaves unanswered
    b"RTI1\r\n": [[b"+2", PAUSE, b"1.5 C$\r\n"]],  # a pause inside one reply
}
# What the emulation says of the demo image.
AGREEING = {b"RTV1\r\n": [[b"+25.3 C$\r\n"]], b"RTS1\r\n": [[b"+25.0 C$\r\n"]]}


class StandIn:
    """A unit of the test's own: it keeps every byte it is sent and answers each line as its
    table says. On a pseudo-terminal pair (url: the slave side the rig opens), on a line the
    test made (`device`: its end of a null-modem pair, the rig opening the other) or on TCP
    (url: socket://127.0.0.1:PORT, one connection at a time, taken again when one ends)."""

    def __init__(self, answers, tcp=False, device=None):
        self.answers = {line: list(said) for line, said in answers.items()}
        self.received = bytearray()
        self.connections = 0
        self.closing = threading.Event()
        if tcp:
            self.server = socket.create_server(("127.0.0.1", 0))
            self.url = f"socket://127.0.0.1:{self.server.getsockname()[1]}"
            self.connection = None
            target = self._serve_tcp
        elif device:
            self.master = os.open(device, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(self.master)
            self.slave = None
            target = self._serve_pty
        else:
            self.master, slave = os.openpty()
            tty.setraw(slave)
            self.slave = slave
            self.url = os.ttyname(slave)
            target = self._serve_pty
        self.thread = threading.Thread(target=target, daemon=True)
        self.thread.start()

    def _answer(self, line, write):
        said = self.answers.get(line)
        pieces = (said.pop(0) if len(said) > 1 else said[0]) if said else None
        for piece in pieces or []:
            if isinstance(piece, float):
                time.sleep(piece)  # the planted pause, which the rig must see as one
            else:
                write(piece)

    def _lines(self, read, write):
        pending = b""
        while not self.closing.is_set():
            data = read()
            if not data:
                return
            self.received += data
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self._answer(line + b"\n", write)

    def _read_pty(self):
        # Woken to see whether it is closing: a read blocked in this thread would hold the
        # line open after close(), and the rig would never see it go.
        while not self.closing.is_set():
            if select.select([self.master], [], [], 0.05)[0]:
                return os.read(self.master, 4096)
        return b""

    def _serve_pty(self):
        try:
            self._lines(self._read_pty, lambda b: os.write(self.master, b))
        except OSError:
            pass

    def _serve_tcp(self):
        while not self.closing.is_set():
            try:
                self.connection, _ = self.server.accept()
            except OSError:
                return
            self.connections += 1
            try:
                self._lines(lambda: self.connection.recv(4096), self.connection.sendall)
            except OSError:
                pass

    def drop_connection(self):
        """The unit's line lost: the connection ends, the next one is taken."""
        self.connection.shutdown(socket.SHUT_RDWR)
        self.connection.close()

    def close(self):
        """The unit gone, its line with it; again, nothing more."""
        if self.closing.is_set():
            return
        self.closing.set()
        if hasattr(self, "server"):
            # Shut down first: that wakes the thread's accept or receive, which a close does not.
            for end in filter(None, (self.connection, self.server)):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.thread.join(5)
            for end in filter(None, (self.connection, self.server)):
                end.close()
        else:
            self.thread.join(5)
            os.close(self.master)
            if self.slave is not None:
                os.close(self.slave)
