#!/usr/bin/env python3
"""What it costs that every phone asks the service for a draw's winners
instead of taking them from the push: the lottery page's request
(GET /tulva/draw as a watcher) under wrk, beside nginx serving a small
static file, in alternating rounds of one run, with the load average.

When a lottery is drawn, every phone in the room on its page sends this one
request at about the same moment; the figures say how long a room of N
phones keeps the service busy (N / rate) and what the wait looks like
(p50, p99) while it does.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from against_nginx import (LUA_THREADS, Service, add_watchers, load_average,  # noqa: E402
                           run_wrk, start_broker, start_nginx)

LUA = LUA_THREADS + r"""
function init(args)
  nthreads = tonumber(args[1])
  watchers = tonumber(args[2])
  i = id
  accepted = 0
  refused = 0
end
function request()
  local w = i % watchers
  i = i + nthreads
  return wrk.format("GET", "/tulva/draw?platformId=100&roomId=200", {["Authorization"] = "Session bs" .. w})
end
function response(status, headers, body)
  if status == 200 and body:match('"status":(%-?%d+)}%s*$') == "0" and body:find('"hasBeenAwarded":true', 1, true) then
    accepted = accepted + 1
  else
    refused = refused + 1
  end
end
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--service", required=True, help="the tulva-service binary")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--wrk-threads", type=int, default=4)
    parser.add_argument("--connections", type=int, default=256)
    parser.add_argument("--seconds", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--watchers", type=int, default=20000)
    parser.add_argument("--room", type=int, default=20000,
                        help="phones in the room, for the time the room keeps the service busy")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="tulva-winner-check-")
    os.chmod(root, 0o755)
    dirs = {d: os.path.join(root, d) for d in ("nginx", "broker", "data")}
    for d in dirs.values():
        os.makedirs(d)
    broker = start_broker(dirs["broker"])
    nginx, nginx_port = start_nginx(dirs["nginx"], args.threads)
    service = Service(args.service, dirs["data"], broker, args.threads)
    lua = os.path.join(root, "draw.lua")
    with open(lua, "w") as f:
        f.write(LUA)
    try:
        service.start(seed=True)
        service.stop()
        add_watchers(os.path.join(dirs["data"], "tulva.db"), args.watchers)
        service.start(seed=False)
        created = service.post("/admin/create_lottery",
                               {"roomId": "200", "title": "bench", "lotteryMethod": "1",
                                "winnerAmount": "3"}, admin=True)
        if created["status"] != 0:
            raise RuntimeError("cannot create the lottery: %s" % created)
        tag = created["data"]["_id"]
        drawn = service.post("/admin/draw_lottery", {"_id": tag}, admin=True)
        if drawn["status"] != 0:
            raise RuntimeError("cannot draw the lottery: %s" % drawn)

        figures = {"nginx": [], "draw": []}
        loads = []
        for round_ in range(args.rounds):
            loads.append(load_average())
            figures["nginx"].append(run_wrk(args, "http://127.0.0.1:%d/small.json" % nginx_port))
            result = run_wrk(args, "http://127.0.0.1:%d" % service.port, lua,
                             (args.wrk_threads, args.watchers))
            if result["refused"] or result["bad"]:
                raise RuntimeError("%d answers without the drawn lottery, %d not HTTP 200" %
                                   (result["refused"], result["bad"]))
            figures["draw"].append(result)
            loads.append(load_average())
            print("  round %d of %d: nginx %.0f/s, the draw asked for %.0f/s" %
                  (round_ + 1, args.rounds, figures["nginx"][-1]["rate"], result["rate"]),
                  file=sys.stderr, flush=True)
    finally:
        if service.process and service.process.poll() is None:
            service.stop()
        nginx.terminate()
        nginx.wait()
        broker.stop()
        shutil.rmtree(root, ignore_errors=True)

    def med(name, key):
        return statistics.median(r[key] for r in figures[name])
    rate = med("draw", "rate")
    print("wrk -t%d -c%d, %d s rounds, %d alternating rounds, medians; service: %d HTTP threads; "
          "nginx: %d workers; load average %.2f–%.2f" %
          (args.wrk_threads, args.connections, args.seconds, args.rounds, args.threads,
           args.threads, min(loads), max(loads)))
    print("  %-34s %9.0f/s  p50 %6.2f ms  p99 %6.2f ms" %
          ("nginx, small static file", med("nginx", "rate"), med("nginx", "p50"),
           med("nginx", "p99")))
    print("  %-34s %9.0f/s  p50 %6.2f ms  p99 %6.2f ms  %.2fx nginx" %
          ("service, a drawn lottery's winners", rate, med("draw", "p50"), med("draw", "p99"),
           rate / med("nginx", "rate")))
    print("  a room of %d phones asking at once keeps the service busy for about %.0f ms" %
          (args.room, 1000 * args.room / rate))


if __name__ == "__main__":
    main()
