"""A master for the dashboard's tests: opens each pseudo-terminal it is given raw (master.py's
Port) and, for each line "NAME COMMAND" on stdin, sends COMMAND CR LF to that port and prints
the reply it got (repr of the bytes; b'' when none came within the time-out), one line each."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import master  # noqa: E402


def main():
    ports = {}
    for argument in sys.argv[1:]:
        name, path = argument.split("=", 1)
        ports[name] = master.Port(path)
    for line in sys.stdin:
        name, _, command = line.rstrip("\n").partition(" ")
        reply = ports[name].ask(command.encode("latin-1") + b"\r\n", timeout=1.0)
        print(repr(reply), flush=True)


if __name__ == "__main__":
    main()
