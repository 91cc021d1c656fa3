#!/usr/bin/env python3
"""The service's participation under wrk beside nginx serving a small static
file under the same wrk load, in one run: alternating rounds (nginx, votes,
like batches), medians of each, and the ratio to nginx.

The service runs as deployed: durable group commit (synchronous=FULL), the
access log written, pushes published to a real broker. nginx gets as many
worker processes as the service has HTTP threads and writes its access log
too. Every reply's envelope is read: the rates count only replies with
status 0, refusals (HTTP 200 with another status) are counted apart, and a
round with any refusal, or whose accepted votes and like batches are not
all counted on their tag, fails the run: a figure made of refusals would
mean nothing. A vote round that runs out of watchers (each votes once per
vote) is run again with enough of them.

Every figure carries the machine's 1-minute load average over its rounds,
lowest and highest: on a busy machine the service loses more against nginx
than on a quiet one.

Watchers and their sessions are written straight into the database before
the service starts: a round needs one fresh watcher per vote, and making
hundreds of thousands through the API would take longer than the run. The
rounds reuse them, so the service's session cache is emptied before each
round: every request then reads its session, as when a room fills.

After each round a line on stderr gives the CPU time per request of the
service's HTTP threads, of its writer and of its other threads (from
/proc/PID/task/*/stat, by thread name), and of nginx's workers: which of
them is busy says what caps the rate.
"""

import argparse
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ADMIN_KEY = "bench-admin-key"
STATIC_FILE = b'{"ok":true,"note":"a small static file, about the size of a reply"}\n'

# What every load round's wrk script shares: its threads numbered (each takes
# its own share of the watchers), and the envelopes each one counted,
# accepted and refused, added up at the end. A round's script adds init,
# request and response, which counts `accepted` or `refused` for each reply.
LUA_THREADS = r"""
local threads = {}
function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end
function done(summary, latency, requests)
  local a, r = 0, 0
  for _, thread in ipairs(threads) do
    a = a + thread:get("accepted")
    r = r + thread:get("refused")
  end
  io.write(string.format("envelopes: %d accepted, %d refused\n", a, r))
end
"""

LUA = LUA_THREADS + r"""
function init(args)
  nthreads = tonumber(args[1])
  watchers = tonumber(args[2])
  tag = args[3]
  kind = args[4]
  round = args[5]
  i = id
  accepted = 0
  refused = 0
end
-- The envelope's own status is the last member of the reply's object.
function response(status, headers, body)
  if status == 200 and body:match('"status":(%-?%d+)}%s*$') == "0" then
    accepted = accepted + 1
  else
    refused = refused + 1
  end
end
function request()
  local w = i % watchers
  local body
  if kind == "vote" then
    body = "_id=" .. tag .. "&platformId=100&roomId=200&uid=bw" .. w .. "&optionIdx=" .. (w % 2)
  else
    body = "_id=" .. tag .. "&platformId=100&roomId=201&uid=bw" .. w ..
           "&count=1&batchId=r" .. round .. "-" .. i
  end
  i = i + nthreads
  return wrk.format("POST", "/api/v2/hy_streamer_tag/post_participate",
    {["Content-Type"] = "application/x-www-form-urlencoded",
     ["Authorization"] = "Session bs" .. w}, body)
end
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_line(process, pattern, timeout):
    deadline = time.time() + timeout
    lines = []
    while time.time() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line)
        if re.search(pattern, line):
            return line
    raise RuntimeError("no line matching %r: %s" % (pattern, "".join(lines)[-2000:]))


class Service:
    def __init__(self, binary, data, broker, threads, extra=()):
        self.binary, self.data, self.broker, self.threads = binary, data, broker, threads
        self.extra = list(extra)
        self.process = None
        self.port = None

    def start(self, seed):
        args = [self.binary, "--port", "0", "--data", self.data, "--dev", "--admin-key", ADMIN_KEY,
                "--broker", "127.0.0.1:%d" % self.broker.port,
                "--broker-credentials", self.broker.credentials("service"),
                "--http-threads", str(self.threads), "--durability", "full"] + self.extra
        if seed:
            args += ["--seed", "demo"]
        log = open(os.path.join(self.data, "service.log"), "ab")
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=log, text=True)
        line = wait_for_line(self.process, r"listening on", 30)
        self.port = int(line.rsplit(":", 1)[1])

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)

    def post(self, path, fields, session=None, admin=False):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if session:
            headers["Authorization"] = "Session " + session
        if admin:
            headers["X-Admin-Key"] = ADMIN_KEY
        conn.request("POST", path, urllib.parse.urlencode(fields), headers)
        reply = json.loads(conn.getresponse().read())
        conn.close()
        return reply


def add_watchers(db_path, count, first=0):
    db = sqlite3.connect(db_path)
    now = int(time.time() * 1000)
    db.executemany(
        "INSERT INTO users (uid, nickname, avatar, balance) VALUES (?, ?, '', 0)",
        (("bw%d" % i, "bench %d" % i) for i in range(first, first + count)))
    db.executemany(
        "INSERT INTO sessions (digest, uid, created) VALUES (?, ?, ?)",
        ((hashlib.sha256(b"bs%d" % i).hexdigest(), "bw%d" % i, now)
         for i in range(first, first + count)))
    db.commit()
    db.close()


class Streamer:
    def __init__(self, service, uid, room):
        self.service, self.uid, self.room = service, uid, room
        self.session = service.post("/dev/login", {"uid": uid})["data"]["session"]
        config = service.post("/api/streamer/hy_config",
                              {"platformId": "100", "uid": uid, "roomId": room}, self.session)
        self.token = config["data"]["streamerToken"]

    def call(self, endpoint, fields):
        fields = dict(fields, streamer_token=self.token)
        return self.service.post("/api/streamer/" + endpoint, fields, self.session)

    def publish_official(self, t):
        for tag in self.call("hy_tag/get_list_online", {})["data"]:
            self.call("hy_tag/delete_specific", {"_id": tag["_id"]})
        rows = self.call("hy_resource/get_list", {"t": t})["data"]["results"]
        for row in rows:
            if row["remark"] == 2 and row.get("participatePrice", 0) == 0:
                reply = self.call("hy_tag/post_specific", {"ads": row["_id"]})
                if reply["status"] != 0:
                    raise RuntimeError("cannot publish: %s" % reply)
                return reply["data"]["_id"]
        raise RuntimeError("no free official resource of type %s" % t)

    def count(self, tag_id):
        return self.call("hy_tag/get_specific", {"_id": tag_id})["data"]["count"]


def start_nginx(root, threads):
    www = os.path.join(root, "www")
    os.makedirs(www)
    with open(os.path.join(www, "small.json"), "wb") as f:
        f.write(STATIC_FILE)
    port = free_port()
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes %d;
daemon off;
pid %s/nginx.pid;
error_log %s/error.log warn;
events { worker_connections 4096; }
http {
  access_log %s/access.log;
  client_body_temp_path %s/body; proxy_temp_path %s/proxy; fastcgi_temp_path %s/fastcgi;
  uwsgi_temp_path %s/uwsgi; scgi_temp_path %s/scgi;
  server { listen 127.0.0.1:%d; root %s; }
}
""" % ((threads,) + (root,) * 8 + (port, www)))
    args = ["nginx", "-p", root, "-c", conf]
    if os.getuid() == 0:
        # Unprivileged: nginx never runs as root here.
        shutil.chown(root, "nobody", "nogroup")
        for path in (www, os.path.join(www, "small.json")):
            shutil.chown(path, "nobody", "nogroup")
        args = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + args
    process = subprocess.Popen(args, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return process, port
        except OSError:
            time.sleep(0.05)
    process.kill()
    raise RuntimeError("nginx did not start")


class Broker:
    """A mosquitto with the access control we ship (scripts/broker_access.sh)."""

    def __init__(self, process, port, access):
        self.process, self.port, self.access = process, port, access

    def credentials(self, account):
        return os.path.join(self.access, account + ".credentials")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def start_broker(root):
    port = free_port()
    access = os.path.join(root, "access")
    subprocess.run(["sh", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                       "../../scripts/broker_access.sh"), access], check=True)
    conf = os.path.join(root, "mosquitto.conf")
    with open(conf, "w") as f, open(os.path.join(access, "access.conf")) as rules:
        f.write("listener %d 127.0.0.1\npersistence false\nlog_dest stderr\n" % port +
                rules.read())
    if os.getuid() == 0:
        shutil.chown(root, "mosquitto", "mosquitto")
    # The broker logs every connection: to a file, so that it never blocks on a full pipe.
    log_path = os.path.join(root, "mosquitto.log")
    with open(log_path, "wb") as log:
        process = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                                   stderr=log)
    deadline = time.time() + 10
    while time.time() < deadline:
        with open(log_path) as log:
            if any(line.rstrip().endswith("running") for line in log):
                break
        time.sleep(0.05)
    else:
        process.kill()
        raise RuntimeError("the broker did not start")
    return Broker(process, port, access)


def load_average():
    """The machine's 1-minute load average now."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def thread_ticks(pid):
    """{thread name: user + system clock ticks} of every thread of process `pid`."""
    ticks = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
        except OSError:
            continue  # the thread ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        ticks[name] = ticks.get(name, 0) + int(fields[11]) + int(fields[12])  # utime, stime
    return ticks


def worker_ticks(master):
    """User + system clock ticks of the children of process `master` (nginx's workers)."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == master:
            total += int(fields[11]) + int(fields[12])
    return total


def cpu_per_request(before, after, requests, seconds):
    """Microseconds of CPU per request on the HTTP threads, on the writer and on the rest,
    and how busy the average HTTP thread was, from two thread_ticks() samples."""
    tick_us = 1e6 / os.sysconf("SC_CLK_TCK")
    spent = {name: (after[name] - before.get(name, 0)) * tick_us for name in after}
    http = sum(us for name, us in spent.items() if name.startswith("http-"))
    writer = spent.get("writer", 0.0)
    rest = sum(spent.values()) - http - writer
    http_threads = max(1, sum(1 for name in after if name.startswith("http-")))
    return {"http_us": http / max(1, requests), "writer_us": writer / max(1, requests),
            "other_us": rest / max(1, requests),
            "http_busy": http / (http_threads * seconds * 1e6)}


def cpu_line(kind, result):
    return ("    %s: CPU per request: HTTP threads %.1f us (each %.0f%% busy), writer %.1f us, "
            "other threads %.1f us" % (kind, result["http_us"], 100 * result["http_busy"],
                                        result["writer_us"], result["other_us"]))


def forget_sessions(service):
    """Empties the service's session cache (a revocation that revokes nothing),
    so that every round meets it cold, as a room of watchers arriving does:
    the rounds reuse the same watchers."""
    reply = service.post("/admin/revoke_sessions", {"uid": "nobody"}, admin=True)
    if reply["status"] != 0:
        raise RuntimeError("cannot empty the session cache: %s" % reply)


def writer_stats(service):
    return service.post("/admin/stats", {}, admin=True)["data"]


def run_wrk(args, url, lua=None, lua_args=()):
    command = ["wrk", "-t%d" % args.wrk_threads, "-c%d" % args.connections,
               "-d%ds" % args.seconds, "--latency", url]
    if lua:
        command[1:1] = ["-s", lua]
        command += ["--"] + [str(a) for a in lua_args]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    envelopes = re.search(r"envelopes: (\d+) accepted, (\d+) refused", out)

    def percentile(p):
        m = re.search(r"\s%s%%\s+([\d.]+)(us|ms|s)\b" % p, out)
        value, unit = float(m.group(1)), m.group(2)
        return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value
    result = {"rate": rate, "total": total, "p50": percentile(50), "p99": percentile(99),
              "bad": int(bad.group(1)) if bad else 0, "errors": errors.group(1) if errors else ""}
    if envelopes:
        # Only what the service took counts as throughput.
        result["accepted"], result["refused"] = int(envelopes.group(1)), int(envelopes.group(2))
        result["rate"] = rate * result["accepted"] / max(1, total)
    return result


def participation_round(args, service, lua, tag, kind, round_):
    """One wrk round of `kind` ("vote" or "like") on `tag`, every watcher's session
    out of memory first; with the CPU per request by thread and the jobs per commit."""
    forget_sessions(service)
    before = writer_stats(service)
    ticks = thread_ticks(service.process.pid)
    load_before = load_average()
    result = run_wrk(args, "http://127.0.0.1:%d" % service.port, lua,
                     (args.wrk_threads, args.watchers, tag, kind, round_))
    result.update(cpu_per_request(ticks, thread_ticks(service.process.pid), result["total"],
                                  args.seconds))
    after = writer_stats(service)
    result["batch"] = (after["jobs"] - before["jobs"]) / max(1, after["commits"] - before["commits"])
    result["load_low"], result["load_high"] = sorted((load_before, load_average()))
    return result


def arguments(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--service", required=True, help="the tulva-service binary")
    parser.add_argument("--threads", type=int, default=4,
                        help="service HTTP threads and nginx worker processes")
    parser.add_argument("--wrk-threads", type=int, default=4)
    parser.add_argument("--connections", type=int, default=256,
                        help="open connections, as a busy room's phones keep them")
    parser.add_argument("--seconds", type=int, default=3, help="length of each wrk round")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--watchers", type=int, default=600000,
                        help="watchers written in first; each votes once a round, and a round "
                        "that runs out of them is run again with enough")
    return parser.parse_args(argv)


def measure(args):
    """Medians of each kind: {"nginx"|"votes"|"likes"|"votes_uncounted": {"rate", "p50", "p99",
    "batch"}}; "votes_uncounted" are the same votes against a second service, started alike on a
    copy of the same data, that counts nothing for /metrics (--metrics false)."""
    root = tempfile.mkdtemp(prefix="tulva-vs-nginx-")
    os.chmod(root, 0o755)
    nginx_dir, broker_dir, data = (os.path.join(root, d) for d in ("nginx", "broker", "data"))
    for d in (nginx_dir, broker_dir, data):
        os.makedirs(d)
    broker = start_broker(broker_dir)
    nginx, nginx_port = start_nginx(nginx_dir, args.threads)
    service = Service(args.service, data, broker, args.threads)
    uncounted = Service(args.service, data + "-uncounted", broker, args.threads,
                        ["--metrics", "false"])
    lua = os.path.join(root, "participate.lua")
    with open(lua, "w") as f:
        f.write(LUA)
    try:
        service.start(seed=True)
        service.stop()
        add_watchers(os.path.join(data, "tulva.db"), args.watchers)
        shutil.copytree(data, uncounted.data)
        service.start(seed=False)
        uncounted.start(seed=False)
        likes_room = Streamer(service, "streamer2", "201")
        figures = {"nginx": [], "votes": [], "likes": [], "votes_uncounted": []}
        like_tag = likes_room.publish_official("4")
        likes_accepted = 0
        # Requests still under way when wrk stops: the service may count
        # them although wrk never reads their replies.
        in_flight = args.connections
        for round_ in range(args.rounds):
            ticks = worker_ticks(nginx.pid)
            load_before = load_average()
            result = run_wrk(args, "http://127.0.0.1:%d/small.json" % nginx_port)
            result["workers_us"] = ((worker_ticks(nginx.pid) - ticks) * 1e6 /
                                    os.sysconf("SC_CLK_TCK") / max(1, result["total"]))
            result["load_low"], result["load_high"] = sorted((load_before, load_average()))
            figures["nginx"].append(result)
            # The two services' vote rounds back to back, in turn first, so that
            # neither always follows the same load.
            voting = [(service, "votes"), (uncounted, "votes_uncounted")]
            for target, name in voting if round_ % 2 == 0 else reversed(voting):
                while True:
                    room = Streamer(target, "streamer1", "200")
                    vote_tag = room.publish_official("1")
                    result = participation_round(args, target, lua, vote_tag, "vote", round_)
                    if result["total"] <= args.watchers:
                        break
                    # The round ran out of watchers (their second votes were
                    # refused): add enough for half as much again to both
                    # services, then run it again.
                    more = int(result["total"] * 1.5) - args.watchers
                    print("  %d votes in a round, %d watchers: adding %d" %
                          (result["total"], args.watchers, more), file=sys.stderr, flush=True)
                    for started in (service, uncounted):
                        started.stop()
                        add_watchers(os.path.join(started.data, "tulva.db"), more,
                                     first=args.watchers)
                        started.start(seed=False)
                    args.watchers += more
                    likes_room = Streamer(service, "streamer2", "201")
                counted = room.count(vote_tag)
                if result["refused"] or result["bad"] or not (
                        result["accepted"] <= counted <= result["accepted"] + in_flight):
                    raise RuntimeError("%s: %d accepted, %d refused, %d not HTTP 200, %d counted" %
                                       (name, result["accepted"], result["refused"], result["bad"],
                                        counted))
                figures[name].append(result)
            result = participation_round(args, service, lua, like_tag, "like", round_)
            likes_accepted += result["accepted"]
            counted = likes_room.count(like_tag)
            if result["refused"] or result["bad"] or not (
                    likes_accepted <= counted <= likes_accepted + in_flight * (round_ + 1)):
                raise RuntimeError(
                    "like batches: %d accepted, %d refused, %d not HTTP 200, %d counted" %
                    (likes_accepted, result["refused"], result["bad"], counted))
            figures["likes"].append(result)
            print("  round %d of %d: nginx %.0f/s, votes %.0f/s, like batches %.0f/s, "
                  "votes without metrics %.0f/s (load average %.2f)" %
                  (round_ + 1, args.rounds, figures["nginx"][-1]["rate"],
                   figures["votes"][-1]["rate"], figures["likes"][-1]["rate"],
                   figures["votes_uncounted"][-1]["rate"], os.getloadavg()[0]),
                  file=sys.stderr, flush=True)
            print("    nginx: CPU per request: workers %.1f us" % figures["nginx"][-1]["workers_us"],
                  file=sys.stderr, flush=True)
            for kind in ("votes", "likes"):
                print(cpu_line(kind, figures[kind][-1]), file=sys.stderr, flush=True)
    finally:
        for started in (service, uncounted):
            if started.process and started.process.poll() is None:
                started.stop()
        nginx.terminate()
        nginx.wait()
        broker.stop()
        shutil.rmtree(root, ignore_errors=True)

    medians = {name: {key: statistics.median(r[key] for r in runs) for key in runs[0]
                      if isinstance(runs[0][key], (int, float))}
               for name, runs in figures.items()}
    # The load over all rounds of every kind, since they alternate.
    rounds = [r for runs in figures.values() for r in runs]
    low, high = min(r["load_low"] for r in rounds), max(r["load_high"] for r in rounds)
    for figure in medians.values():
        figure["load_low"], figure["load_high"] = low, high
    return medians


def main():
    args = arguments()
    figures = measure(args)

    def med(name, key):
        return figures[name][key]
    reference = med("nginx", "rate")
    print("wrk -t%d -c%d, %d s rounds, %d alternating rounds, medians; service: %d HTTP threads, "
          "synchronous=FULL with group commit; nginx: %d workers; load average %.2f–%.2f" %
          (args.wrk_threads, args.connections, args.seconds, args.rounds, args.threads,
           args.threads, figures["nginx"]["load_low"], figures["nginx"]["load_high"]))
    print("  %-28s %9.0f/s  p50 %6.2f ms  p99 %6.2f ms" %
          ("nginx, small static file", reference, med("nginx", "p50"), med("nginx", "p99")))
    for name, label in (("votes", "service, votes"), ("likes", "service, like batches"),
                        ("votes_uncounted", "service, votes, no metrics")):
        print("  %-28s %9.0f/s  p50 %6.2f ms  p99 %6.2f ms  %.2fx nginx  (%.0f per commit)" %
              (label, med(name, "rate"), med(name, "p50"), med(name, "p99"),
               med(name, "rate") / reference, med(name, "batch")))


if __name__ == "__main__":
    main()
