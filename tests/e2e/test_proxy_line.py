"""A real unit behind the rig on a serial line (upstream=): on Linux the stand-in's own
pseudo-terminal pair, under wine a COM port (upstream=COMn) joined by a null-modem pair to the
stand-in's end on the Linux side. The master's bytes reach the unit unchanged, its replies reach
the master, a line fault acts on them, and the shadow finds the planted differences."""

import shutil
import tempfile
import unittest

from master import ON_COM_PORTS, open_line, start
from stand_in_unit import PLANTED, StandIn
import wine_line


class AUnitOnASerialLine(unittest.TestCase):
    def setUp(self):
        self.line = None
        if ON_COM_PORTS:
            self.folder = tempfile.mkdtemp(prefix="tesmora-unit-")
            self.line = wine_line.ComLine(self.folder)
            self.unit = StandIn(PLANTED, device=self.line.master_path)
            self.upstream = self.line.name
        else:
            self.unit = StandIn(PLANTED)
            self.upstream = self.unit.url

    def tearDown(self):
        # After the rig has gone: under wine its server holds the COM side.
        self.unit.close()
        if self.line:
            self.line.close()
            shutil.rmtree(self.folder, ignore_errors=True)

    def test_the_master_talks_to_the_unit_through_the_rig_and_its_faults(self):
        sent = b""
        with start("--gap-ms", "20", instruments={"unit": {"upstream": self.upstream}},
                   events=True) as rig:
            port = open_line(rig)
            for line, reply in [(b"RTV1\r\n", b"+21.0 C$\r\n"), (b"RTV1\r\n", b"+21.4 C$\r\n"),
                                (b"RPV1\r\n", b"2.50 Bar$\r\n")]:
                port.send(line)
                sent += line
                self.assertEqual(port.read(len(reply)), reply)
            rig.fault("drop 1")
            port.send(b"RTV1\r\n")
            sent += b"RTV1\r\n"
            self.assertEqual(port.read(10, timeout=0.5), b"")
            rig.wait_for(lambda e: e["kind"] == "fault" and e["text"] == "drop (0 left)")
            port.send(b"RFV1\r\n")
            sent += b"RFV1\r\n"
            silent = rig.wait_for(lambda e: e["kind"] == "chunk" and e["bytes"] == "RFV1\r\n")
            self.assertEqual(silent["reason"], "the unit behind did not answer within 1 s")
            state = rig.state()
            port.close()
        self.assertEqual(bytes(self.unit.received), sent)
        # The second RTV1's value (the first fed the image), RPV1's width, RFV1's silence.
        self.assertEqual(state["fidelity"], {"exchanges": 5, "form": 1, "answered": 1, "value": 1})
        self.assertTrue(state["upstream"]["connected"])
        self.assertEqual(state["upstream"]["address"], self.upstream)


if __name__ == "__main__":
    unittest.main()
