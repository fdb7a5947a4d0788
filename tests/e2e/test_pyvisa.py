"""The rig driven by PyVISA, the library most labs script their instruments with: the master's
own tool, on its serial backend (pyvisa-py), against the emulated unit."""

import os
import tempfile
import unittest

import pyvisa

from master import command, start


class PyVisa(unittest.TestCase):
    def test_a_pyvisa_session_against_the_rig(self):
        with tempfile.TemporaryDirectory() as folder:
            link = os.path.join(folder, "ttyTESMORA")
            with start("--clock", "virtual", "--word", "0=200", "--word", "2=200", "--word",
                       "21=200", instruments={"unit": {"link": link}}, still=False) as host:
                rm = pyvisa.ResourceManager("@py")
                unit = rm.open_resource("ASRL%s::INSTR" % link, baud_rate=9600,
                                        write_termination="\r\n", read_termination="\r\n",
                                        timeout=2000)
                try:
                    self.assertEqual(unit.query("RTI1"), "+20.0 C$")
                    self.assertEqual(unit.query("SET1 80.0"), "$")
                    self.assertEqual(unit.query("RTS1"), "+80.0 C$")
                    self.assertEqual(unit.query("STR1"), "$")
                    self.assertEqual(command(host, "advance 30s"), "ok")
                    self.assertEqual(unit.query("RTI1"), "+57.9 C$")
                    self.assertEqual(unit.query("ERR1"), "$")
                    command(host, "alarm 3 on")
                    self.assertEqual(unit.query("ERR1"), "!")
                    self.assertEqual(unit.query("RAM1"), "AM0004$")
                    # A reply that never comes is the master's time-out.
                    command(host, "fault drop 1")
                    with self.assertRaises(pyvisa.errors.VisaIOError):
                        unit.query("RTV1")
                    self.assertEqual(unit.query("RTS1"), "+80.0 C$")
                finally:
                    unit.close()
                    rm.close()


if __name__ == "__main__":
    unittest.main()
