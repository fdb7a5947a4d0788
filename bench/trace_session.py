"""Records the trace benchmark's session: one instrument polled at 10 commands a second of plant
time for SECONDS (default an hour), under the virtual clock, by a master on its pseudo-terminal.
    python3 bench/trace_session.py HOST RECORDING [SECONDS]
Needs the tesmora_rig package (python/) and pyserial."""

import sys

import serial

import tesmora_rig

COMMANDS = [b"RTV1\r\n", b"RTI1\r\n", b"RFV1\r\n", b"RPV1\r\n", b"RTS1\r\n", b"RAM1\r\n",
            b"ERR1\r\n", b"RTV1\r\n", b"RFV1\r\n", b"RTV1\r\n"]


def main(host, recording, seconds=3600):
    with tesmora_rig.start(clock="virtual", host=host, extra_args=["--record", recording]) as rig, \
            serial.serial_for_url(rig.port(), timeout=2) as line:
        rig.start_unit(None)
        rig.control(None, "word 21=600")
        for n in range(int(seconds) * 10):
            line.write(COMMANDS[n % len(COMMANDS)])
            if not line.read_until(b"\n").endswith(b"\n"):
                raise SystemExit(f"no reply to command {n}")
            rig.advance(0.1)


if __name__ == "__main__":
    main(*sys.argv[1:3], *(float(s) for s in sys.argv[3:4]))
