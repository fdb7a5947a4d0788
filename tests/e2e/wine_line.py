"""The road to tesmora-host.exe under wine: each serial line a socat pseudo-terminal pair, one end
mapped to a COM port of the wine prefix (dosdevices/comN), the other end the master's. Used by
master.start when TESMORA_WINE_RUN names the wrapper that runs Windows programs."""

import os
import re
import subprocess
import time

WINE_RUN = os.environ.get("TESMORA_WINE_RUN")


def _prefix():
    with open(WINE_RUN) as wrapper:
        return re.search(r'WINEPREFIX="([^"]*)"', wrapper.read()).group(1)


def command(*args):
    """The command line that runs a Windows program under the wrapper."""
    return [WINE_RUN, *args]


class ComLine:
    """A pair of pseudo-terminals joined by socat: COM`number` in the prefix on one end,
    `master_path` (a link, given or made) on the other."""

    def __init__(self, folder, master_path=None):
        self.master_path = master_path or os.path.join(folder, "master-%d" % id(self))
        self.com_side = os.path.join(folder, "com-side-%d" % id(self))
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.com_side,
             "pty,raw,echo=0,link=" + self.master_path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not (os.path.exists(self.com_side) and os.path.exists(self.master_path)):
            if time.monotonic() > deadline or self.socat.poll() is not None:
                raise RuntimeError("socat made no pseudo-terminal pair")
            time.sleep(0.01)
        # The first free COM number: a link made atomically, so parallel tests never share one.
        # Made by wine itself (a folder made here first would pass for a prefix).
        devices = os.path.join(_prefix(), "dosdevices")
        for number in range(5, 256):
            self.link = os.path.join(devices, "com%d" % number)
            try:
                os.symlink(os.path.realpath(self.com_side), self.link)
            except FileExistsError:
                continue
            self.name = "COM%d" % number
            return
        raise RuntimeError("no free COM port in the prefix")

    def close(self):
        """After the program has gone: the wine server first (it holds the COM side as its
        terminal, and a hang-up there makes it dump its state), then the pair."""
        env = dict(os.environ, WINEPREFIX=_prefix())
        subprocess.run(["wineserver", "-w"], env=env, check=False)
        os.unlink(self.link)
        self.socat.terminate()
        self.socat.wait()
