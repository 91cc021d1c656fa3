#!/usr/bin/env python3
"""Push fan-out: an accepted vote's sync at N subscribers beside the same
payload published straight to the broker (see push_fanout.cpp), with a real
broker and the service as deployed."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from against_nginx import Service, Streamer, add_watchers, start_broker  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--service", required=True, help="the tulva-service binary")
    parser.add_argument("--probe", required=True, help="the tulva_push_fanout binary")
    parser.add_argument("--subscribers", type=int, nargs="+", default=[1000])
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--threads", type=int, default=4, help="service HTTP threads")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="tulva-fanout-")
    os.chmod(root, 0o755)
    broker_dir, data = os.path.join(root, "broker"), os.path.join(root, "data")
    os.makedirs(broker_dir)
    os.makedirs(data)
    broker = start_broker(broker_dir)
    service = Service(args.service, data, broker, args.threads)
    try:
        service.start(seed=True)
        service.stop()
        add_watchers(os.path.join(data, "tulva.db"), args.rounds * len(args.subscribers))
        service.start(seed=False)
        room = Streamer(service, "streamer1", "200")
        for n in args.subscribers:
            tag = room.publish_official("1")
            subprocess.run([args.probe, "--broker-port", str(broker.port),
                            "--publisher-credentials", broker.credentials("service"),
                            "--subscriber-credentials", broker.credentials("phone"),
                            "--service-port",
                            str(service.port), "--tag", tag, "--subscribers", str(n),
                            "--rounds", str(args.rounds)], check=True)
    finally:
        if service.process and service.process.poll() is None:
            service.stop()
        broker.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
