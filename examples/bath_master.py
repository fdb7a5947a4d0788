"""A small master program for the Tesmora temperature-control unit: the kind of program the rig
is there to test. It opens the line by name (a device path, or a socket:// or rfc2217:// URL),
checks every reply's form, retries a command that gets no reply or a garbled one, and opens the
line again when it goes away (an unplugged cable, a device server that dropped the
connection)."""

import re
import time

import serial

try:
    import termios

    # What a line that went away raises; pyserial lets termios's own error through.
    LINE_GONE = (serial.SerialException, OSError, termios.error)
except ImportError:  # Windows
    LINE_GONE = (serial.SerialException, OSError)

# What a good reply to each command looks like; anything else is garbled.
REPLY_FORMS = {
    "RTV1": re.compile(rb"([+-]\d\d\.\d) C\$\r\n"),
    "RTS1": re.compile(rb"([+-]\d\d\.\d) C\$\r\n"),
    "RAM1": re.compile(rb"AM([0-9A-F]{4})\$\r\n"),
    "ERR1": re.compile(rb"([$!])\r\n"),
    "STR1": re.compile(rb"\$\r\n"),
    "STP1": re.compile(rb"\$\r\n"),
    "SET1": re.compile(rb"\$\r\n"),
}
# RAM1's status word: the bit of each alarm input.
ALARM_BITS = {1: 0x0008, 2: 0x0002, 3: 0x0004, 6: 0x2000, 7: 0x0800, 8: 0x1000}


class NoReply(Exception):
    """The unit did not answer a command properly after every retry."""


class BathMaster:
    def __init__(self, port, reply_timeout=0.3, retries=3, reconnect_for=5.0, baudrate=9600):
        self.port = port
        self.reply_timeout = reply_timeout
        self.retries = retries
        self.reconnect_for = reconnect_for
        self.baudrate = baudrate
        self.retried = 0  # commands sent again, for the test to see
        self.reconnected = 0
        self.line = None
        self._open()

    def close(self):
        if self.line:
            self.line.close()

    def _open(self):
        """Opens the line, trying again until `reconnect_for` has passed."""
        deadline = time.monotonic() + self.reconnect_for
        while True:
            try:
                self.line = serial.serial_for_url(self.port, baudrate=self.baudrate,
                                                  timeout=self.reply_timeout)
                return
            except LINE_GONE:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def _reopen(self):
        self.close()
        self._open()
        self.reconnected += 1

    def ask(self, command, argument=""):
        """Sends one command; the match of its reply. Retries on silence or garbage, and
        opens the line again when it has gone."""
        form = REPLY_FORMS[command]
        wire = (command + argument + "\r\n").encode("ascii")
        deadline = time.monotonic() + self.reconnect_for
        attempts = 0
        while True:
            try:
                self.line.reset_input_buffer()  # what a garbled reply left behind
                self.line.write(wire)
                reply = self.line.read_until(b"\n")
                match = form.fullmatch(reply)
                if match:
                    return match
                attempts += 1
                if attempts > self.retries:
                    raise NoReply(f"{command}: {reply!r} after {self.retries} retries")
                self.retried += 1
            except LINE_GONE:
                if time.monotonic() > deadline:
                    raise
                self._reopen()

    # -- what the unit does

    def temperature(self):
        """The process temperature, °C."""
        return float(self.ask("RTV1").group(1))

    def set_point(self, celsius):
        """Sends a new set point, -99.9 to 99.9 °C (the form SET1 carries)."""
        if not -99.9 <= celsius <= 99.9:
            raise ValueError(f"set point {celsius} is outside -99.9 to 99.9")
        self.ask("SET1", f" {celsius:.1f}")

    def set_point_in_effect(self):
        return float(self.ask("RTS1").group(1))

    def start(self):
        self.ask("STR1")

    def stop(self):
        self.ask("STP1")

    def alarm_inputs(self):
        """The alarm inputs that are active, from RAM1."""
        status = int(self.ask("RAM1").group(1), 16)
        return {number for number, bit in ALARM_BITS.items() if status & bit}

    def warm_up(self, celsius, tolerance=0.5, poll=10.0, give_up_after=3600.0, sleep=time.sleep):
        """Starts the unit at `celsius` and waits, polling every `poll` seconds, until the
        process is within `tolerance` of it; the seconds it took. `sleep` is how time passes:
        the rig's virtual clock in a test."""
        self.set_point(celsius)
        self.start()
        waited = 0.0
        while abs(self.temperature() - celsius) > tolerance:
            if waited >= give_up_after:
                raise TimeoutError(f"not at {celsius} C after {give_up_after} s")
            sleep(poll)
            waited += poll
        return waited

    def supervise(self):
        """One round of supervision: on an alarm, stops the unit. The active inputs."""
        if self.ask("ERR1").group(1) == b"$":
            return set()
        active = self.alarm_inputs()
        self.stop()
        return active


def main(argv):
    """Runs as a master program: polls the process temperature and the alarms on its own timer
    until it is ended, saying each reading on stdout and each failed round on stderr."""
    import sys

    if len(argv) != 2:
        print(f"usage: {argv[0]} PORT", file=sys.stderr)
        return 2
    master = BathMaster(argv[1])
    pause = 0.5
    while True:
        try:
            print(f"process {master.temperature():.1f} C, alarms {sorted(master.supervise())}",
                  flush=True)
        except NoReply as failed:
            print(f"no reply: {failed}", file=sys.stderr, flush=True)
        time.sleep(pause)


if __name__ == "__main__":
    import sys

    sys.exit(main(sys.argv))
