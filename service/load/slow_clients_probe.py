#!/usr/bin/env python3
"""A normal client timed beside hostile half-open connections.

Starts the service (development seed, no broker), then runs a normal client
that opens a connection, asks for the room's watcher information and closes,
one request after the other: first alone (the reference), then beside
--hostile connections that each send the start of a head and nothing more,
reopened as soon as the service closes them, from one address and then spread
over eight (so that the per-address cap does not stop them and the server
fills). Prints, for each round, the normal client's requests, failures
(no answer within --timeout), p50, p99 and the longest wait, beside the
reference, the hostile connections that were open, and the load average.

  service/load/slow_clients_probe.py --service build/release/service/tulva-service
"""

import argparse
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REQUEST = (b"POST /api/v2/get_watcher_info HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           b"Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
           b"Content-Length: 25\r\n\r\nplatformId=100&roomId=200")
HALF_HEAD = b"POST /api/v2/get_watcher_info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-"


def start_service(binary, data):
    process = subprocess.Popen([binary, "--port", "0", "--data", data, "--broker", "",
                                "--dev", "--seed", "demo"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    for line in process.stdout:
        if line.startswith("tulva-service listening on "):
            port = int(line.rsplit(":", 1)[1])
        if line.startswith("tulva-seed "):
            return process, port
    raise RuntimeError("the service did not start")


def one_request(port, timeout):
    started = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(REQUEST)
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        ok = reply.startswith(b"HTTP/1.1 200") and b'"status":0' in reply
    except OSError:
        ok = False
    return ok, time.perf_counter() - started


def normal_client(port, seconds, timeout):
    latencies, failures = [], 0
    deadline = time.time() + seconds
    while time.time() < deadline:
        ok, elapsed = one_request(port, timeout)
        if ok:
            latencies.append(elapsed)
        else:
            failures += 1
            latencies.append(timeout)  # a failure counts as the longest wait
    return latencies, failures


class Hostile:
    """Connections that send half a head and wait, reopened as they close."""

    def __init__(self, port, count, addresses):
        self.port, self.count, self.addresses = port, count, addresses
        self.selector = selectors.DefaultSelector()
        self.open = 0
        self.opened = 0
        self.samples = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def connect(self, index):
        s = socket.socket()
        s.setblocking(False)
        s.bind((self.addresses[index % len(self.addresses)], 0))
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        self.selector.register(s, selectors.EVENT_WRITE, index)

    def run(self):
        for index in range(self.count):
            self.connect(index)
        last_sample = time.time()
        while not self.stopping.is_set():
            for key, events in self.selector.select(timeout=0.1):
                s, index = key.fileobj, key.data
                if events & selectors.EVENT_WRITE and key.events == selectors.EVENT_WRITE:
                    try:
                        s.send(HALF_HEAD)
                        self.selector.modify(s, selectors.EVENT_READ, index)
                        self.open += 1
                        self.opened += 1
                        continue
                    except OSError:
                        pass
                else:
                    try:
                        if s.recv(4096):
                            continue
                    except OSError:
                        pass
                    self.open -= 1
                # Closed (or never connected): open another in its place.
                self.selector.unregister(s)
                s.close()
                self.connect(index)
            if time.time() - last_sample > 0.5:
                self.samples.append(self.open)
                last_sample = time.time()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()

    def __enter__(self):
        self.thread.start()
        time.sleep(2)  # let them take their places
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join()


def summary(name, latencies, failures, reference=None, hostile=None):
    ordered = sorted(latencies)
    p = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))] * 1000
    line = "%-34s %6d requests %4d failed  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms" % (
        name, len(latencies), failures, p(0.5), p(0.99), ordered[-1] * 1000)
    if reference:
        line += "  (p99 %.1f× the reference)" % (p(0.99) / reference)
    if hostile:
        line += "  hostile open %d–%d, %d opened" % (min(hostile.samples or [0]),
                                                      max(hostile.samples or [0]), hostile.opened)
    print(line, flush=True)
    return p(0.99)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--service", required=True)
    parser.add_argument("--hostile", type=int, default=2000)
    parser.add_argument("--seconds", type=int, default=20, help="length of each round")
    parser.add_argument("--timeout", type=float, default=2.0)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < args.hostile + 100:
        sys.exit("too few descriptors allowed for %d connections" % args.hostile)
    with tempfile.TemporaryDirectory(prefix="tulva-slow-probe-") as data:
        service, port = start_service(args.service, data)
        try:
            print("service on port %d; %d s a round; load average before %.2f" %
                  (port, args.seconds, os.getloadavg()[0]), flush=True)
            latencies, failures = normal_client(port, args.seconds, args.timeout)
            reference = summary("alone (reference)", latencies, failures)
            rounds = [("beside %d from one address" % args.hostile, ["127.0.0.2"]),
                      ("beside %d from eight addresses" % args.hostile,
                       ["127.0.0.%d" % i for i in range(2, 10)])]
            for name, addresses in rounds:
                with Hostile(port, args.hostile, addresses) as hostile:
                    latencies, failures = normal_client(port, args.seconds, args.timeout)
                summary(name, latencies, failures, reference, hostile)
            print("load average after %.2f (1 min), %.2f (5 min)" % os.getloadavg()[:2])
        finally:
            service.terminate()
            service.wait()


if __name__ == "__main__":
    main()
