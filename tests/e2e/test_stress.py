"""tesmora-host under stress: a master that keeps reopening the port, a flood without gaps,
garbage bursts and a megabyte of random bytes. Afterwards the next good line must get its
correct reply, and the host's resident memory must not have grown beyond the backlog of events
it keeps for a late watcher, which each test fills first (docs/limits.md)."""

import os
import random
import sys
import time
import unittest

from master import connect_control, open_line, resident_kb, start

# Commands of two events each (the command's and its image change's): more than the backlog
# keeps.
BACKLOG_COMMANDS = 9000

# Set for builds without sanitizers, whose allocator keeps freed memory on purpose.
RSS_BOUND_KB = int(os.environ.get("TESMORA_RSS_BOUND_KB", "0"))


class Stress(unittest.TestCase):
    def setUp(self):
        self.random = random.Random(20261230)

    def report(self, name, before, after, extra=""):
        sys.stderr.write("\n%s: resident %d kB before, %d kB after%s\n" % (name, before, after, extra))
        if RSS_BOUND_KB:
            self.assertLessEqual(after - before, RSS_BOUND_KB, name)

    def assert_served(self, port):
        self.assertEqual(port.ask(b"RTV1\r\n"), b"+25.3 C$\r\n")

    def fill_backlog(self, host):
        """The rig's backlog of events full, as on any rig that has run for a while: its
        memory, which a stress may reuse but never grows, is then counted in `before`."""
        client = connect_control(host.control_socket)
        client.sendall(b"".join(b"word 12=%d\n" % (n % 2 + 1) for n in range(BACKLOG_COMMANDS)))
        answers = b""
        while answers.count(b"\n") < BACKLOG_COMMANDS:
            answers += client.recv(65536)
        client.close()

    def test_port_closed_and_reopened_again_and_again(self):
        with start() as host:
            port = open_line(host)
            self.assert_served(port)
            port.close()
            self.fill_backlog(host)
            before = resident_kb(host.process.pid)
            for _ in range(500):
                port = open_line(host)
                self.assert_served(port)
                port.close()
            after = resident_kb(host.process.pid)
            host.stop()
        self.report("500 reopenings", before, after)

    def test_flood_at_115200_baud_without_gaps(self):
        # 12 bytes a millisecond is 115200 baud 8N1; no pause reaches the 5 ms gap, so the
        # stream is one chunk after another and the plug-in gets no line to answer.
        with start("--baud", "115200", "--gap-ms", "5") as host:
            port = open_line(host)
            self.assert_served(port)
            self.fill_backlog(host)
            before = resident_kb(host.process.pid)
            stream = b"RTV1\r\nRFV1\r\n" * 2000  # 24,000 bytes, about two seconds
            started = time.monotonic()
            for offset in range(0, len(stream), 12):
                port.send(stream[offset:offset + 12])
                target = started + (offset + 12) / 11520.0
                delay = target - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            replies = port.read(4096, timeout=0.2)
            time.sleep(0.05)
            self.assert_served(port)
            after = resident_kb(host.process.pid)
            host.stop()
        self.assertEqual(replies, b"", "a gapless stream is no line")
        self.report("gapless flood", before, after, ", %d bytes in %.1f s"
                    % (len(stream), time.monotonic() - started))

    def test_garbage_bursts_between_good_lines(self):
        with start("--gap-ms", "2") as host:
            port = open_line(host)
            self.assert_served(port)
            self.fill_backlog(host)
            before = resident_kb(host.process.pid)
            for _ in range(200):
                burst = bytes(self.random.randrange(256) for _ in range(self.random.randrange(1, 300)))
                port.send(burst)
                time.sleep(0.01)
                port.read(4096, timeout=0.01)  # whatever a burst might have drawn
                self.assert_served(port)
            after = resident_kb(host.process.pid)
            host.stop()
        self.report("200 garbage bursts", before, after)

    def test_a_megabyte_of_random_bytes(self):
        with start() as host:
            port = open_line(host)
            self.assert_served(port)
            self.fill_backlog(host)
            before = resident_kb(host.process.pid)
            noise = self.random.randbytes(1 << 20)
            started = time.monotonic()
            for offset in range(0, len(noise), 4096):
                port.send(noise[offset:offset + 4096])
                port.read(65536, timeout=0)  # keep the reply side drained
            elapsed = time.monotonic() - started
            time.sleep(0.05)
            port.read(65536, timeout=0.05)
            self.assert_served(port)
            after = resident_kb(host.process.pid)
            host.stop()
        self.report("1 MiB of random bytes", before, after, ", sent in %.2f s" % elapsed)


if __name__ == "__main__":
    unittest.main()
