#!/usr/bin/env python3
"""Resident memory of `tesmora-host view --http` while CLIENTS clients (64, its bound) each ask
for the page and never read it: a large recording is made first (a scenario whose reaction
fires at every 1 ms tick, at --speed 1000, recorded until the file passes MEGABYTES), then its
page is served and the clients connect. Prints the page's size and the server's RSS before and
after them.
    bench/view_http_clients.py BUILD_DIR [CLIENTS] [MEGABYTES]"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

SCENARIO = """plant: {tick: 1ms}
timeline:
  - {when: online, every: 1ms, fault: drop 0}
"""


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1)) / 1024


def settled_rss(pid):
    """RSS once it stops growing for half a second."""
    last = rss_mb(pid)
    while True:
        time.sleep(0.5)
        now = rss_mb(pid)
        if now <= last:
            return now
        last = now


def main():
    build = sys.argv[1]
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 80
    host = os.path.join(build, "tesmora-host")
    with tempfile.TemporaryDirectory() as work:
        scenario = os.path.join(work, "storm.yaml")
        with open(scenario, "w") as f:
            f.write(SCENARIO)
        recording = os.path.join(work, "storm.jsonl")
        rig = subprocess.Popen([host, "--pty", "--quiet", "--scenario", scenario, "--speed",
                                "1000", "--record", recording], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL)
        while not os.path.exists(recording) or os.path.getsize(recording) < megabytes << 20:
            time.sleep(0.2)
        rig.terminate()
        rig.wait()
        view = subprocess.Popen([host, "view", recording, "--http", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = int(re.search(r":(\d+)/$", view.stdout.readline().strip()).group(1))
            with socket.create_connection(("127.0.0.1", port)) as probe:
                probe.sendall(b"HEAD / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
                head = probe.recv(4096).decode()
            page = int(re.search(r"Content-Length: (\d+)", head, re.I).group(1))
            before = settled_rss(view.pid)
            sockets = []
            for _ in range(clients):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", port))
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
                sockets.append(s)
            after = settled_rss(view.pid)
            print("page %.1f MB; view --http RSS %.0f MB before, %.0f MB with %d clients that "
                  "never read" % (page / 1e6, before, after, clients))
            for s in sockets:
                s.close()
        finally:
            view.terminate()
            view.wait()


if __name__ == "__main__":
    main()
