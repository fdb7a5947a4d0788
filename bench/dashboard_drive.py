"""Load for the dashboard benchmark: drives every pseudo-terminal given at RATE commands a
second each for SECONDS, without waiting for replies (a read command, then the next one), and
prints how many commands went out and how many replies came back."""

import os
import select
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import master  # noqa: E402

COMMANDS = [b"RTV1\r\n", b"RTI1\r\n", b"RFV1\r\n", b"RPV1\r\n", b"RTS1\r\n", b"RAM1\r\n", b"ERR1\r\n"]


def main():
    rate, seconds = float(sys.argv[1]), float(sys.argv[2])
    ports = [master.Port(path) for path in sys.argv[3:]]
    by_fd = {port.fd: port for port in ports}
    sent = replies = 0
    start = time.monotonic()
    step = 1.0 / rate
    due = [start + i * step / len(ports) for i in range(len(ports))]
    while time.monotonic() - start < seconds:
        now = time.monotonic()
        for i, port in enumerate(ports):
            if now >= due[i]:
                os.write(port.fd, COMMANDS[sent % len(COMMANDS)])
                sent += 1
                due[i] += step
        ready, _, _ = select.select(list(by_fd), [], [], max(0.0, min(due) - time.monotonic()))
        for fd in ready:
            replies += os.read(fd, 4096).count(b"\n")
    print(f"{sent} {replies}", flush=True)


if __name__ == "__main__":
    main()
