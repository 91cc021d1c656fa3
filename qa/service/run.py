#!/usr/bin/env python3
"""Acceptance sequences for tulva-service, written from the service's contract.

Starts a loopback mosquitto and the service (demo seed, dev login, an admin
key), logs in watchers and streamers, sends request sequences over real HTTP,
listens to the room topics with mosquitto_sub and compares every reply and
push message with what the contract promises. Each check prints PASS or FAIL
with the expectation and what came back; the last line is "N passed, M failed"
and the exit code is 1 when anything failed.

Usage:
  python3 qa/service/run.py --service build/qa3/service/tulva-service [--verbose]

Only the standard library and the mosquitto / mosquitto_sub binaries are used.
Every network address is 127.0.0.1; every wait is bounded.
"""

import argparse
import http.client
import json
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ADMIN_KEY = "qa-admin-" + os.urandom(8).hex()

PASSED = 0
FAILED = 0
FAILURES = []
VERBOSE = False


def short(value, limit=400):
    text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False, default=str)
    return text if len(text) <= limit else text[:limit] + "..."


def check(name, ok, expect, actual):
    global PASSED, FAILED
    if ok:
        PASSED += 1
        print(f"PASS {name}")
        if VERBOSE:
            print(f"     expected: {expect}\n     actual:   {short(actual)}")
    else:
        FAILED += 1
        FAILURES.append(name)
        print(f"FAIL {name}\n     expected: {expect}\n     actual:   {short(actual)}")
    return ok


def is_num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def text_of(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    return str(v)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------- processes


class Proc:
    """A child process whose output lines are collected by a reader thread."""

    def __init__(self, argv, name):
        self.name = name
        self.lines = queue.Queue()
        self.all_lines = []
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.all_lines.append(line)
            self.lines.put(line)

    def wait_line(self, pattern, timeout):
        deadline = time.time() + timeout
        rx = re.compile(pattern)
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.05, deadline - time.time()))
            except queue.Empty:
                continue
            m = rx.search(line)
            if m:
                return m
        return None

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            try:
                os.kill(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=5)
        self.thread.join(timeout=2)


# The broker's accounts and rules, as every broker we start has them
# (scripts/broker_access.sh), written once per run by use_broker_access().
ACCESS = None
# Subscribers learn they are subscribed from a probe of their own.
PROBE_TOPIC = "tulva/rig/0/phone/qa-probe"


def use_broker_access(workdir):
    """Writes the accounts, and the mosquitto clients' option files that log
    them in (so that no password is on a command line)."""
    global ACCESS
    ACCESS = os.path.join(workdir, "broker-access")
    # As root the broker reads the rules as its own user, who must get through.
    os.chmod(workdir, 0o755)
    subprocess.run(["sh", os.path.join(ROOT, "scripts/broker_access.sh"), ACCESS], check=True)
    for tool, account in (("mosquitto_sub", "monitor"), ("mosquitto_pub", "console")):
        with open(os.path.join(ACCESS, account + ".credentials")) as f:
            user, password = f.read().strip().split(":", 1)
        os.makedirs(os.path.join(ACCESS, tool), mode=0o700)
        with open(os.path.join(ACCESS, tool, tool), "w", opener=lambda p, fl: os.open(p, fl, 0o600)) as f:
            f.write(f"-u {user}\n-P {password}\n")


def client_env(tool):
    return dict(os.environ, XDG_CONFIG_HOME=os.path.join(ACCESS, tool))


class Broker:
    def __init__(self, workdir, port=None, persist=False):
        self.port = port or free_port()
        conf = os.path.join(workdir, f"mosquitto-{self.port}.conf")
        store = os.path.join(workdir, f"store-{self.port}") + "/"
        os.makedirs(store, exist_ok=True)
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nlog_dest stderr\n" +
                    (f"persistence true\npersistence_location {store}\n" if persist else "persistence false\n"))
            with open(os.path.join(ACCESS, "access.conf")) as rules:
                f.write(rules.read())
        self.proc = Proc(["mosquitto", "-c", conf], "mosquitto")
        if not self.proc.wait_line(r"running", 10):
            raise RuntimeError("mosquitto did not report running: " + "\n".join(self.proc.all_lines))

    def stop(self):
        self.proc.stop()


class Subscriber:
    """mosquitto_sub on tulva/room/# at QoS 1; each message keeps its delivered QoS."""

    def __init__(self, broker_port, durable_id=None):
        self.messages = []
        self.lock = threading.Lock()
        # A durable session (-c -i) keeps the broker queueing QoS 1 messages while we are away.
        durable = ["-c", "-i", durable_id] if durable_id else []
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-q", "1", "-v"] + durable +
            ["-F", "%q\t%t\t%p", "-t", "tulva/room/#", "-t", PROBE_TOPIC],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
            start_new_session=True, env=client_env("mosquitto_sub"))
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        # Ready once a probe published after the start comes back to us.
        deadline = time.time() + 10
        while time.time() < deadline:
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker_port),
                            "-t", PROBE_TOPIC, "-m", "probe"], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5,
                           env=client_env("mosquitto_pub"))
            if self.wait(lambda m: m["topic"] == PROBE_TOPIC, 0, 0.5):
                return
        raise RuntimeError("mosquitto_sub never received its probe")

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            parts = line.split("\t", 2)
            if len(parts) != 3:
                continue
            try:
                payload = json.loads(parts[2])
            except ValueError:
                payload = parts[2]
            with self.lock:
                self.messages.append({"qos": int(parts[0]) if parts[0].isdigit() else None,
                                      "topic": parts[1], "payload": payload,
                                      "time": time.time()})

    def mark(self):
        with self.lock:
            return len(self.messages)

    def since(self, start):
        with self.lock:
            return list(self.messages[start:])

    def wait(self, pred, start, timeout):
        deadline = time.time() + timeout
        while True:
            for m in self.since(start):
                if pred(m):
                    return m
            if time.time() >= deadline:
                return None
            time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=5)


def push_of(kind, tag_id=None, topic=None):
    def pred(m):
        p = m["payload"]
        if not isinstance(p, dict) or p.get("type") != kind:
            return False
        if topic and m["topic"] != topic:
            return False
        msg = p.get("msg")
        return isinstance(msg, dict) and (tag_id is None or msg.get("_id") == tag_id)
    return pred


class Service:
    def __init__(self, binary, workdir, broker_port, extra=(), dev=True, name="svc", data=None):
        self.data = data or tempfile.mkdtemp(prefix=name + "-", dir=workdir)
        argv = [binary, "--port", "0", "--data", self.data,
                "--broker", f"127.0.0.1:{broker_port}" if broker_port else "",
                *(["--broker-credentials", os.path.join(ACCESS, "service.credentials")]
                  if broker_port else []),
                "--seed", "demo", "--admin-key", ADMIN_KEY,
                "--assets", os.path.join(ROOT, "assets")]
        if dev:
            argv.append("--dev")
        argv += list(extra)
        self.proc = Proc(argv, name)
        m = self.proc.wait_line(r"tulva-service listening on http://([0-9.]+):(\d+)", 30)
        if not m:
            raise RuntimeError(f"{name} did not start: " + "\n".join(self.proc.all_lines[-20:]))
        self.host, self.port = m.group(1), int(m.group(2))
        s = self.proc.wait_line(r"^tulva-seed (\{.*\})$", 10)
        self.seed = json.loads(s.group(1)) if s else {}

    def alive(self):
        return self.proc.proc.poll() is None

    def sanitizer_reports(self):
        return [l for l in self.proc.all_lines
                if "AddressSanitizer" in l or "runtime error:" in l or "LeakSanitizer" in l]

    def stop(self):
        self.proc.stop()


# --------------------------------------------------------------------- HTTP


class Reply:
    def __init__(self, http_status, headers, body):
        self.http = http_status
        self.headers = headers
        self.body = body
        try:
            self.json = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            self.json = None

    @property
    def status(self):
        return self.json.get("status") if isinstance(self.json, dict) else None

    @property
    def data(self):
        return self.json.get("data") if isinstance(self.json, dict) else None

    def brief(self):
        return {"http": self.http, "body": self.json if self.json is not None else self.body[:200]}


class Client:
    def __init__(self, svc):
        self.svc = svc
        self.answered = 0
        self.lock = threading.Lock()

    def request(self, method, path, body=b"", headers=None, timeout=30):
        with self.lock:
            self.answered += 1
        conn = http.client.HTTPConnection(self.svc.host, self.svc.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return Reply(r.status, dict(r.getheaders()), r.read())
        except (OSError, http.client.HTTPException) as e:
            return Reply(0, {}, str(e).encode())
        finally:
            conn.close()

    def post(self, path, form=None, session=None, query=None, headers=None):
        hdrs = {"Content-Type": "application/x-www-form-urlencoded"}
        if session:
            hdrs["Authorization"] = "Session " + session
        hdrs.update(headers or {})
        url = path + ("?" + urllib.parse.urlencode(query) if query else "")
        body = urllib.parse.urlencode(encode_form(form or {})).encode()
        return self.request("POST", url, body, hdrs)

    def get(self, path, query=None, session=None):
        hdrs = {"Authorization": "Session " + session} if session else {}
        url = path + ("?" + urllib.parse.urlencode(encode_form(query)) if query else "")
        return self.request("GET", url, b"", hdrs)

    def api(self, endpoint, form=None, session=None, query=None):
        return self.post("/api/" + endpoint, form, session, query)

    def admin(self, command, form, key=ADMIN_KEY):
        headers = {"X-Admin-Key": key} if key is not None else {}
        return self.post("/admin/" + command, form, headers=headers)

    def login(self, uid):
        r = self.post("/dev/login", {"uid": uid})
        session = (r.data or {}).get("session") if isinstance(r.data, dict) else None
        if not session:
            raise RuntimeError(f"dev login of {uid} failed: {r.brief()}")
        return session


def encode_form(form):
    """The host's form encoding: lists and objects as JSON text, numbers as decimal text."""
    out = {}
    for k, v in form.items():
        if isinstance(v, (list, dict)):
            out[k] = json.dumps(v, ensure_ascii=False)
        elif isinstance(v, bool):
            out[k] = "true" if v else "false"
        else:
            out[k] = str(v)
    return out


def refused(r):
    """A clear refusal: the envelope with a status other than 0 (and not 1), or an HTTP 4xx."""
    if r.http == 200:
        return r.status is not None and r.status not in (0, 1)
    return 400 <= r.http < 500


def png_bytes(w=2, h=2, rgb=(200, 30, 30)):
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def multipart(field, filename, content, ctype):
    boundary = "----qa" + os.urandom(8).hex()
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; "
            f"filename=\"{filename}\"\r\nContent-Type: {ctype}\r\n\r\n").encode()
    body += content + f"\r\n--{boundary}--\r\n".encode()
    return body, "multipart/form-data; boundary=" + boundary


# ------------------------------------------------------------------ the run


class World:
    """Everything the sequences share: the service, sessions, tokens, subscriber."""

    def __init__(self, svc, sub):
        self.svc = svc
        self.c = Client(svc)
        self.sub = sub
        self.sessions = {}
        self.issued = []  # tokens handed out, which must never reach the log
        self.seed = svc.seed
        self.platform = self.seed.get("platformId", "100")
        self.room = self.seed.get("roomId", "200")
        self.streamer = self.seed.get("streamer", "streamer1")
        other = self.seed.get("otherStreamer", {})
        self.streamer2 = other.get("uid", "streamer2")
        self.room2 = other.get("roomId", "201")
        self.watchers = [w["uid"] for w in self.seed.get("watchers", [])] or \
            [f"watcher{i}" for i in range(1, 9)]
        self.watcher_seed = {w["uid"]: w for w in self.seed.get("watchers", [])}

    def s(self, uid):
        if uid not in self.sessions:
            self.sessions[uid] = self.c.login(uid)
        return self.sessions[uid]

    def config(self, uid, room):
        return self.c.api("streamer/hy_config", {"platformId": self.platform, "uid": uid,
                                                 "roomId": room}, self.s(uid))

    def token(self, uid, room):
        r = self.config(uid, room)
        tok = text_of(r.data["streamerToken"]) if r.status == 0 else None
        if tok:
            self.issued.append(tok)
        return tok

    def watcher_info(self, uid, room=None):
        return self.c.api("v2/get_watcher_info", {"platformId": self.platform,
                                                  "roomId": room or self.room, "uid": uid},
                          self.s(uid))

    def wtoken(self, uid):
        r = self.watcher_info(uid)
        tok = text_of(r.data["watcherToken"]) if r.status == 0 and isinstance(r.data, dict) \
            and "watcherToken" in r.data else None
        if tok:
            self.issued.append(tok)
        return tok

    def participate(self, uid, tag_id, room=None, **field):
        form = {"_id": tag_id, "platformId": self.platform, "roomId": room or self.room,
                "uid": uid}
        form.update(field)
        return self.c.api("v2/hy_streamer_tag/post_participate", form, self.s(uid))

    def save(self, token, form, uid=None):
        f = {"streamer_token": token}
        f.update(form)
        return self.c.api("streamer/hy_resource/post_specific", f, self.s(uid or self.streamer))

    def resources(self, token, t, uid=None):
        return self.c.api("streamer/hy_resource/get_list", {"streamer_token": token, "t": t},
                          self.s(uid or self.streamer))

    def resource(self, token, rid, uid=None):
        return self.c.api("streamer/hy_resource/get_specific", {"streamer_token": token, "_id": rid},
                          self.s(uid or self.streamer))

    def publish(self, token, rid, uid=None):
        return self.c.api("streamer/hy_tag/post_specific", {"streamer_token": token, "ads": rid},
                          self.s(uid or self.streamer))

    def end(self, token, tag_id, uid=None):
        return self.c.api("streamer/hy_tag/delete_specific", {"streamer_token": token, "_id": tag_id},
                          self.s(uid or self.streamer))

    def streamer_view(self, token, tag_id, uid=None):
        return self.c.api("streamer/hy_tag/get_specific", {"_id": tag_id, "streamer_token": token},
                          self.s(uid or self.streamer))

    def new_resource_id(self, token, t, title, uid=None):
        """The _id of the own resource of type t titled `title` (newest wins)."""
        r = self.resources(token, t, uid)
        if r.status != 0:
            return None
        ids = [e["_id"] for e in r.data.get("results", []) if e.get("title") == title
               and e.get("remark") == 1]
        return ids[0] if ids else None

    def create(self, token, form, uid=None):
        r = self.save(token, form, uid)
        rid = None
        if r.status == 0:
            if isinstance(r.data, dict) and r.data.get("_id"):
                rid = r.data["_id"]
            else:
                rid = self.new_resource_id(token, form["t"], form["title"], uid)
        return r, rid


def vote_form(title, options=2, price=0):
    return {"t": "1", "style": "1", "title": title, "participatePrice": price,
            "payCurrency": "1", "optionDisplay": 1,
            "options": [{"title": f"选项{i + 1}", "pic": f"http://127.0.0.1/cdn/assets/option_{i + 1}.svg"}
                        for i in range(options)],
            "voteMultiple": 1}


def riddle_form(title, answer, price=0, tips="猜一个字"):
    return {"t": "3", "style": 1, "title": title, "participatePrice": price, "payCurrency": "1",
            "riddleTips": tips, "riddleAnswer": answer}


def like_form(title, image="http://127.0.0.1/cdn/assets/like_image.svg"):
    return {"t": "4", "title": title, "participatePrice": "0", "payCurrency": "1",
            "likeImage": image, "likeMultiple": 1}


def persons_ok(lst):
    return isinstance(lst, list) and all(isinstance(p, dict) and "nickname" in p and "avatar" in p
                                         for p in lst)


def page_through(fetch, key, limit=100):
    """Follows the final_id cursor until an empty page; returns (persons, pages, error)."""
    people, pages, cursor = [], 0, None
    while pages < limit:
        r = fetch(cursor)
        pages += 1
        if r.status != 0:
            return people, pages, r.brief()
        page = r.data.get(key) if isinstance(r.data, dict) and key else r.data
        if not page:
            return people, pages, None
        people += page
        cursor = page[-1].get("_id")
        if not cursor:
            return people, pages, "entry without _id"
    return people, pages, "no empty page within the limit"


# ------------------------------------------------------------- sequences


def seq_identity(w):
    c = w.c
    r = c.post("/dev/login", {"uid": "nobody-known"})
    check("dev login: an unknown uid gets no session", not (r.status == 0 and r.data), "a refusal",
          r.brief())
    r = c.api("streamer/hy_config", {"platformId": w.platform, "uid": w.streamer, "roomId": w.room})
    check("hy_config without a session is refused (401)", r.http == 200 and r.status == 401,
          "envelope status 401", r.brief())
    r = c.api("streamer/hy_config", {"platformId": w.platform, "uid": w.streamer, "roomId": w.room},
              "not-a-session")
    check("hy_config with a made-up session is refused (401)", r.status == 401, "status 401", r.brief())
    r = c.api("streamer/hy_config", {"platformId": w.platform, "uid": w.streamer, "roomId": w.room},
              w.s(w.watchers[0]))
    check("hy_config with another user's session is refused (401/403)", r.status in (401, 403),
          "status 401 or 403", r.brief())
    r = c.request("GET", "/api/no/such/endpoint")
    check("unknown path: HTTP 404", r.http == 404, "HTTP 404", r.brief())


def seq_config(w):
    r = w.config(w.streamer, w.room)
    ok = check("hy_config for the room's streamer: status 0", r.status == 0, "status 0", r.brief())
    if not ok:
        raise RuntimeError("no streamer configuration; later sequences need it")
    d = r.data
    tok = d.get("streamerToken")
    check("hy_config: streamerToken is a non-empty text or number",
          (isinstance(tok, str) and len(tok) >= 16) or is_num(tok), "token of at least 16 characters", tok)
    check("hy_config: isNeedAudit 1 or 2 (seed default 1)", text_of(d.get("isNeedAudit")) == "1",
          "\"1\"", d.get("isNeedAudit"))
    check("hy_config: payCurrency carries mark", isinstance(d.get("payCurrency"), dict)
          and "mark" in d["payCurrency"], "object with mark", d.get("payCurrency"))
    wl = d.get("watcherLevel")
    check("hy_config: watcherLevel entries {mark, comment, rate, levelMax} for mark 1 and 2",
          isinstance(wl, list) and {text_of(e.get("mark")) for e in wl if isinstance(e, dict)} >= {"1", "2"}
          and all({"mark", "comment", "rate", "levelMax"} <= set(e) for e in wl),
          "list with mark 1 and 2 entries, each with the four fields", wl)
    rt = d.get("resourceType")
    check("hy_config: resourceType lists the four types with comments",
          isinstance(rt, list) and sorted(text_of(e.get("mark")) for e in rt) == ["1", "2", "3", "4"]
          and all(isinstance(e.get("comment"), str) and e["comment"] for e in rt),
          "marks 1..4, each with a comment", rt)
    r2 = w.config(w.streamer, w.room)
    check("hy_config: each call issues a fresh token, the earlier stays valid",
          r2.status == 0 and text_of(r2.data.get("streamerToken")) != text_of(tok)
          and w.resources(text_of(tok), "1").status == 0,
          "different token; old token still lists resources", r2.brief())
    r = w.config(w.watchers[0], w.room)
    check("hy_config for a watcher (no permission): status 500", r.status == 500, "status 500", r.brief())
    r = w.config(w.streamer2, w.room)
    check("hy_config of streamer2 for streamer1's room: no token", r.status != 0 or not
          (isinstance(r.data, dict) and r.data.get("streamerToken")), "a refusal (500)", r.brief())
    r = w.config(w.streamer2, w.room2)
    check("hy_config of streamer2 in its own room: status 0", r.status == 0, "status 0", r.brief())
    r = w.c.api("streamer/hy_config", {"platformId": w.platform, "roomId": w.room}, w.s(w.streamer))
    check("hy_config without uid: refused", refused(r), "a refusal", r.brief())


def seq_resources(w, T):
    c = w.c
    official = {}
    for t in ("1", "2", "3", "4"):
        r = w.resources(T, t)
        ok = r.status == 0 and isinstance(r.data, dict) and isinstance(r.data.get("results"), list)
        check(f"get_list t={t}: status 0 with data.results", ok, "status 0, results list", r.brief())
        if ok:
            res = r.data["results"]
            offs = [e for e in res if e.get("remark") == 2]
            check(f"get_list t={t}: official resources listed (remark 2, auditStatus 2)",
                  offs and all(e.get("auditStatus") == 2 and e.get("_id") and "title" in e for e in offs),
                  "at least one remark 2 entry with _id, title, auditStatus 2", res)
            check(f"get_list t={t}: streamerResourceCount = own resources",
                  r.data.get("streamerResourceCount") == len([e for e in res if e.get("remark") == 1]),
                  "count of remark-1 entries", r.data.get("streamerResourceCount"))
            if offs:
                official[t] = offs[0]["_id"]
    r = w.resources(T, "")
    check("get_list without t: refused", refused(r), "a refusal", r.brief())

    if "1" in official:
        r = w.resource(T, official["1"])
        d = r.data if isinstance(r.data, dict) else {}
        check("get_specific official vote: full content",
              r.status == 0 and d.get("_id") == official["1"] and d.get("t") == 1 and d.get("remark") == 2
              and isinstance(d.get("options"), list) and 2 <= len(d["options"]) <= 4
              and all("title" in o and "pic" in o for o in d["options"])
              and is_num(d.get("participatePrice")) and "optionDisplay" in d and "title" in d,
              "_id, t 1, remark 2, 2-4 options {title, pic}, participatePrice number, optionDisplay",
              r.brief())
    if "3" in official:
        r = w.resource(T, official["3"])
        d = r.data if isinstance(r.data, dict) else {}
        check("get_specific official riddle: tips and answer for the streamer",
              r.status == 0 and d.get("riddleTips") and d.get("riddleAnswer") and d.get("t") == 3,
              "riddleTips, riddleAnswer, t 3", r.brief())
    if "4" in official:
        r = w.resource(T, official["4"])
        d = r.data if isinstance(r.data, dict) else {}
        check("get_specific official like: likeImage", r.status == 0 and d.get("likeImage") and d.get("t") == 4,
              "likeImage, t 4", r.brief())

    # Create, read back, change in place.
    form = vote_form("QA投票一")
    r, vid = w.create(T, form)
    check("post_specific creates a vote: status 0", r.status == 0 and vid, "status 0 and a listed _id",
          r.brief())
    r = w.resource(T, vid)
    d = r.data if isinstance(r.data, dict) else {}
    check("created vote reads back as sent",
          r.status == 0 and d.get("title") == "QA投票一" and d.get("t") == 1 and d.get("remark") == 1
          and [(o.get("title"), o.get("pic")) for o in d.get("options", [])]
          == [(o["title"], o["pic"]) for o in form["options"]]
          and text_of(d.get("participatePrice")) == "0" and text_of(d.get("optionDisplay")) == "1"
          and text_of(d.get("voteMultiple")) == "1",
          "title, t 1, remark 1, the two options, price 0, optionDisplay 1, voteMultiple 1", r.brief())
    # Saved without review: no review state (absent) or approved; never 1 or 3, which
    # would take the start button away.
    check("created vote without review is startable (auditStatus absent or 2)",
          d.get("auditStatus") in (None, 2), "auditStatus absent or 2", d.get("auditStatus"))
    before = w.resources(T, "1").data.get("streamerResourceCount")
    form2 = dict(form, _id=vid, title="QA投票一改", optionDisplay=2)
    r = w.save(T, form2)
    r2 = w.resource(T, vid)
    d2 = r2.data if isinstance(r2.data, dict) else {}
    after = w.resources(T, "1").data.get("streamerResourceCount")
    check("post_specific with _id changes in place",
          r.status == 0 and d2.get("title") == "QA投票一改" and text_of(d2.get("optionDisplay")) == "2"
          and before == after,
          "status 0, new title and optionDisplay, same count", {"save": r.brief(), "read": r2.brief(),
                                                               "count": [before, after]})

    # Other types.
    r, rid = w.create(T, riddle_form("QA谜一", "月"))
    d = w.resource(T, rid).data if rid else None
    check("riddle resource round trip", r.status == 0 and isinstance(d, dict) and d.get("riddleAnswer") == "月"
          and d.get("riddleTips") == "猜一个字" and d.get("t") == 3, "status 0, answer and tips kept",
          {"save": r.brief(), "read": d})
    r, lid = w.create(T, like_form("QA赞一"))
    d = w.resource(T, lid).data if lid else None
    check("like resource round trip", r.status == 0 and isinstance(d, dict) and d.get("likeImage")
          == like_form("x")["likeImage"] and d.get("t") == 4, "status 0, likeImage kept",
          {"save": r.brief(), "read": d})

    # Bad input is refused and nothing is stored.
    count0 = w.resources(T, "1").data.get("streamerResourceCount")
    bad = [
        ("vote with one option", vote_form("QA坏1", options=1)),
        ("vote with five options", vote_form("QA坏2", options=5)),
        ("vote with options not JSON", dict(vote_form("QA坏3"), options="[{oops")),
        ("vote with options of the wrong shape", dict(vote_form("QA坏4"), options=[1, 2])),
        ("vote with a price that is no number", dict(vote_form("QA坏5"), participatePrice="abc")),
        ("vote with a negative price", dict(vote_form("QA坏6"), participatePrice=-5)),
        ("vote with price 100001", dict(vote_form("QA坏7"), participatePrice=100001)),
        ("vote with an empty title", dict(vote_form(""), title="")),
        ("resource of unknown type 9", dict(vote_form("QA坏8"), t="9")),
        ("resource without t", {k: v for k, v in vote_form("QA坏9").items() if k != "t"}),
    ]
    for name, f in bad:
        r = w.save(T, f)
        check(f"post_specific refuses {name}", refused(r), "a refusal (4xx status)", r.brief())
    r = w.save(T, vote_form("QA满价", price=100000))
    check("post_specific accepts price 100000", r.status == 0, "status 0", r.brief())
    count1 = w.resources(T, "1").data.get("streamerResourceCount")
    check("refused saves stored nothing", count1 == count0 + 1, f"count {count0} + 1 (only the 100000 one)",
          count1)
    r = w.save(T, riddle_form("QA谜空", ""))
    check("post_specific refuses a riddle without answer", refused(r), "a refusal", r.brief())
    r = w.save(T, dict(like_form("QA赞空"), likeImage=""))
    check("post_specific refuses a like without likeImage", refused(r), "a refusal", r.brief())
    r = w.save(T, dict(riddle_form("QA改型", "月"), _id=vid))
    d = w.resource(T, vid).data or {}
    check("a change cannot turn a vote into another type", d.get("t") == 1, "resource stays t 1",
          {"save": r.brief(), "t": d.get("t")})

    # Injection and unusual text stored literally.
    nasty = "');DROP TABLE resources;--<b>&=+%00😀"
    r, nid = w.create(T, dict(vote_form("QA注入"), title="QA注入"))
    if nid:
        long_nasty = nasty + " <script>alert(1)</script> ' OR '1'='1"
        r = w.save(T, dict(vote_form(nasty), _id=nid, options=[{"title": long_nasty, "pic": "x'\"y"},
                                                                {"title": "b", "pic": "p"}]))
        d = w.resource(T, nid).data or {}
        check("injection strings are stored literally", r.status == 0 and d.get("title") == nasty
              and d.get("options", [{}])[0].get("title") == long_nasty
              and d.get("options", [{}])[0].get("pic") == "x'\"y",
              "title and option text unchanged", {"save": r.brief(), "read": d})
        r = w.resources(T, "1")
        check("the resource list still works after the injection text", r.status == 0, "status 0", r.brief())

    # Official resources cannot be changed or deleted.
    if "1" in official:
        title0 = w.resource(T, official["1"]).data.get("title")
        r = w.save(T, dict(vote_form("QA改官方"), _id=official["1"]))
        check("saving an official resource is refused", refused(r), "a refusal", r.brief())
        r = w.c.api("streamer/hy_resource/delete_specific", {"streamer_token": T, "_id": official["1"]},
                    w.s(w.streamer))
        check("deleting an official resource is refused", refused(r), "a refusal", r.brief())
        d = w.resource(T, official["1"]).data or {}
        check("official resource unchanged after both", d.get("title") == title0 and d.get("remark") == 2,
              f"title {title0!r}, remark 2", d)

    # The limit of 10 own resources per type.
    own = w.resources(T, "1").data.get("streamerResourceCount")
    made = []
    for i in range(own, 10):
        r, rid = w.create(T, vote_form(f"QA满{i}"))
        if r.status != 0:
            check(f"creating own vote number {i + 1} succeeds", False, "status 0", r.brief())
            break
        made.append(rid)
    r = w.save(T, vote_form("QA第十一"))
    check("the 11th own vote is refused with 501", r.status == 501, "status 501", r.brief())
    lst = w.resources(T, "1").data
    check("still 10 own votes after the refusal", lst.get("streamerResourceCount") == 10 and
          len([e for e in lst["results"] if e.get("remark") == 1]) == 10, "10", lst.get("streamerResourceCount"))
    r = w.save(T, like_form("QA赞二"))
    check("the limit is per type: another like saves", r.status == 0, "status 0", r.brief())
    if made:
        r = w.save(T, dict(vote_form("QA满改"), _id=made[0]))
        check("changing a resource at the limit is allowed", r.status == 0, "status 0", r.brief())

    # Delete; a save of a deleted resource is 500; a deleted resource cannot be published.
    victim = made[-1] if made else vid
    r = w.c.api("streamer/hy_resource/delete_specific", {"streamer_token": T, "_id": victim}, w.s(w.streamer))
    check("delete_specific of an own resource: status 0", r.status == 0, "status 0", r.brief())
    lst = w.resources(T, "1").data
    check("the deleted resource is gone from the list, count 9",
          victim not in [e.get("_id") for e in lst["results"]] and lst.get("streamerResourceCount") == 9,
          "not listed, 9", lst.get("streamerResourceCount"))
    r = w.save(T, dict(vote_form("QA删后存"), _id=victim))
    check("saving a deleted resource: status 500", r.status == 500, "status 500", r.brief())
    r = w.resource(T, victim)
    check("get_specific of a deleted resource is refused", refused(r), "a refusal", r.brief())
    r = w.publish(T, victim)
    check("publishing a deleted resource is refused", refused(r) and r.status != 501, "a refusal", r.brief())
    lst = w.resources(T, "1").data
    check("the save of the deleted resource created nothing", lst.get("streamerResourceCount") == 9, "9",
          lst.get("streamerResourceCount"))
    results = []

    def make(i):
        results.append(w.save(T, vote_form(f"QA并发{i}")))
    ths = [threading.Thread(target=make, args=(i,)) for i in range(4)]
    [t.start() for t in ths]
    [t.join() for t in ths]
    lst = w.resources(T, "1").data
    check("at 9 own votes, four creates at once: one succeeds, three get 501",
          sorted(r.status for r in results) == [0, 501, 501, 501] and lst.get("streamerResourceCount") == 10,
          "[0, 501, 501, 501] and count 10", {"statuses": [r.status for r in results],
                                              "count": lst.get("streamerResourceCount")})
    made += [e["_id"] for e in lst["results"] if e.get("title", "").startswith("QA并发")]
    r = w.c.api("streamer/hy_resource/delete_specific", {"streamer_token": T, "_id": "000000000000000000000000"},
                w.s(w.streamer))
    check("deleting an unknown resource is refused", refused(r), "a refusal", r.brief())
    r = w.resource(T, "no-such-id")
    check("get_specific of an unknown id is refused", refused(r), "a refusal", r.brief())
    # Room for later sequences: drop the filler votes.
    for rid in [x for x in made if x != victim]:
        w.c.api("streamer/hy_resource/delete_specific", {"streamer_token": T, "_id": rid}, w.s(w.streamer))
    return official, vid


def seq_review(binary, workdir):
    """A service whose streamers need review: states 1 -> 3 (with reason) -> 1 -> 2."""
    svc = Service(binary, workdir, None, extra=["--seed-audit", "2"], name="svc-review")
    try:
        w = World(svc, None)
        r = w.config(w.streamer, w.room)
        check("review service: isNeedAudit 2", r.status == 0 and text_of(r.data.get("isNeedAudit")) == "2",
              "\"2\"", r.brief())
        T = text_of(r.data["streamerToken"])
        r, rid = w.create(T, vote_form("QA审核"))
        d = w.resource(T, rid).data if rid else {}
        check("submitted resource is under review (auditStatus 1)", r.status == 0 and d.get("auditStatus") == 1,
              "auditStatus 1", {"save": r.brief(), "read": d})
        lst = w.resources(T, "1").data
        e = [x for x in lst["results"] if x.get("_id") == rid]
        check("resource list shows auditStatus 1", e and e[0].get("auditStatus") == 1, "1", e)
        r = w.publish(T, rid)
        check("publishing a resource under review: status 500", r.status == 500, "status 500", r.brief())
        r = w.c.admin("refuse", {"_id": rid, "rejectMsg": "图片不合规"}, key="wrong-key")
        check("admin with a wrong key is refused", refused(r) or r.http in (401, 403), "a refusal", r.brief())
        r = w.c.admin("refuse", {"_id": rid, "rejectMsg": "图片不合规"}, key=None)
        check("admin without a key is refused", refused(r) or r.http in (401, 403), "a refusal", r.brief())
        d = w.resource(T, rid).data
        check("refused admin calls changed nothing", d.get("auditStatus") == 1, "auditStatus 1", d)
        r = w.c.admin("refuse", {"_id": rid, "rejectMsg": "图片不合规"})
        d = w.resource(T, rid).data
        check("admin refuse: auditStatus 3 with rejectMsg", r.status == 0 and d.get("auditStatus") == 3
              and d.get("rejectMsg") == "图片不合规", "3 and the reason", {"admin": r.brief(), "read": d})
        r = w.publish(T, rid)
        check("publishing a refused resource: status 500", r.status == 500, "status 500", r.brief())
        r = w.save(T, dict(vote_form("QA审核改"), _id=rid))
        d = w.resource(T, rid).data
        check("changing a refused resource submits it again (auditStatus 1)",
              r.status == 0 and d.get("auditStatus") == 1, "auditStatus 1", {"save": r.brief(), "read": d})
        r = w.c.admin("approve", {"_id": rid})
        d = w.resource(T, rid).data
        check("admin approve: auditStatus 2", r.status == 0 and d.get("auditStatus") == 2, "2",
              {"admin": r.brief(), "read": d})
        r = w.publish(T, rid)
        check("publishing the approved resource: status 0", r.status == 0, "status 0", r.brief())
        r = w.c.admin("approve", {"_id": "000000000000000000000000"})
        check("admin approve of an unknown id is refused", refused(r), "a refusal", r.brief())
        offs = [e for e in w.resources(T, "3").data["results"] if e.get("remark") == 2]
        if offs:
            r = w.c.admin("refuse", {"_id": offs[0]["_id"], "rejectMsg": "x"})
            d = w.resource(T, offs[0]["_id"]).data
            check("official resources keep auditStatus 2 (admin refuse does not apply)",
                  d.get("auditStatus") == 2, "auditStatus 2", {"admin": r.brief(), "read": d})
        r, sid = w.create(T, vote_form("QA子命令"))
        keyfile = os.path.join(workdir, "admin.key")
        with open(keyfile, "w") as f:
            f.write(ADMIN_KEY + "\n")
        run = subprocess.run([binary, "admin", "--url", f"http://127.0.0.1:{svc.port}", "--admin-key-file", keyfile,
                              "refuse", f"_id={sid}", "rejectMsg=标题重复"], capture_output=True, timeout=30)
        d = w.resource(T, sid).data or {}
        check("the admin subcommand refuses with a reason", run.returncode == 0 and d.get("auditStatus") == 3 and
              d.get("rejectMsg") == "标题重复", "exit 0, auditStatus 3, rejectMsg",
              {"rc": run.returncode, "out": run.stdout[-200:], "err": run.stderr[-200:], "read": d})
        run = subprocess.run([binary, "admin", "--url", f"http://127.0.0.1:{svc.port}", "--admin-key", "wrong",
                              "approve", f"_id={sid}"], capture_output=True, timeout=30)
        d = w.resource(T, sid).data or {}
        check("the admin subcommand with a wrong key fails and changes nothing", run.returncode != 0 and
              d.get("auditStatus") == 3, "non-zero exit, still 3", {"rc": run.returncode, "read": d})
        check("review service: no sanitizer report", not svc.sanitizer_reports(), "none",
              svc.sanitizer_reports())
    finally:
        svc.stop()


def seq_auto_approve(binary, workdir):
    svc = Service(binary, workdir, None, extra=["--seed-audit", "2", "--auto-approve-ms", "300"], name="svc-auto")
    try:
        w = World(svc, None)
        T = w.token(w.streamer, w.room)
        r, rid = w.create(T, like_form("QA自动"))
        first = (w.resource(T, rid).data or {}).get("auditStatus")
        d = None
        deadline = time.time() + 5
        while time.time() < deadline:
            d = (w.resource(T, rid).data or {}).get("auditStatus")
            if d == 2:
                break
            time.sleep(0.1)
        check("--auto-approve-ms 300: under review first, approved later", first == 1 and d == 2, "1 then 2",
              [first, d])
    finally:
        svc.stop()


def seq_startup(binary, workdir):
    def run(args):
        try:
            p = subprocess.run([binary] + args, capture_output=True, timeout=20)
            return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace")
        except subprocess.TimeoutExpired as e:
            return "timeout", str(e)
    rc, out = run(["--help"])
    check("--help exits 0 and names the options", rc == 0 and "--port" in out and "--broker" in out, "exit 0", out[:120])
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        rc, out = run(["--port", str(busy.getsockname()[1]), "--data", tempfile.mkdtemp(dir=workdir), "--broker", ""])
    check("a port in use: a clear message and a non-zero exit", rc not in (0, "timeout") and out.strip(),
          "non-zero exit with a message", [rc, out[-200:]])
    afile = os.path.join(workdir, "a-file")
    with open(afile, "w") as f:
        f.write("x")
    rc, out = run(["--port", "0", "--data", os.path.join(afile, "sub"), "--broker", ""])
    check("an unusable data directory: a clear message and a non-zero exit", rc not in (0, "timeout") and out.strip(),
          "non-zero exit with a message", [rc, out[-200:]])
    rc, out = run(["--port", "0", "--durability", "sometimes"])
    check("a bad option value: a non-zero exit", rc not in (0, "timeout") and "durability" in out, "non-zero exit",
          [rc, out[-200:]])
    rc, out = run(["--no-such-option"])
    check("an unknown option: a non-zero exit", rc not in (0, "timeout"), "non-zero exit", [rc, out[-200:]])


def seq_no_dev(binary, workdir):
    svc = Service(binary, workdir, None, dev=False, name="svc-nodev")
    try:
        r = Client(svc).post("/dev/login", {"uid": "watcher1"})
        check("without --dev, /dev/login is 404", r.http == 404 or r.status == 404, "404", r.brief())
    finally:
        svc.stop()


def seq_watcher_info(w):
    w1 = w.watchers[0]
    r = w.watcher_info(w1)
    d = r.data if isinstance(r.data, dict) else {}
    seed = w.watcher_seed.get(w1, {})
    check("get_watcher_info: status 0 with the room's streamer id",
          r.status == 0 and text_of(d.get("streamer_id")) == w.streamer, f"streamer_id {w.streamer}", r.brief())
    check("get_watcher_info: isFollowed 1 for a follower", text_of(d.get("isFollowed")) == ("1" if
          seed.get("follows", True) else "2"), "1", d.get("isFollowed"))
    check("get_watcher_info: nickname, avatar, levels and a watcher token",
          d.get("nickname") and d.get("avatar") and text_of(d.get("platformLevel")) ==
          text_of(seed.get("platformLevel", d.get("platformLevel"))) and text_of(d.get("roomLevel")) ==
          text_of(seed.get("fanLevel", d.get("roomLevel"))) and isinstance(d.get("watcherToken"), (str, int))
          and text_of(d.get("watcherToken")),
          f"platformLevel {seed.get('platformLevel')}, roomLevel {seed.get('fanLevel')}", d)
    nf = [u for u, s in w.watcher_seed.items() if not s.get("follows")]
    if nf:
        r = w.watcher_info(nf[0])
        check("get_watcher_info: isFollowed 2 for a non-follower", r.status == 0 and
              text_of(r.data.get("isFollowed")) == "2", "2", r.brief())
    r = w.c.api("v2/get_watcher_info", {"platformId": w.platform, "roomId": w.room})
    check("get_watcher_info without uid and session: the room's streamer, no token",
          r.status == 0 and text_of(r.data.get("streamer_id")) == w.streamer and not r.data.get("watcherToken"),
          "status 0, streamer_id, no watcherToken", r.brief())
    r = w.c.api("v2/get_watcher_info", {"platformId": w.platform, "roomId": w.room, "uid": w.watchers[1]},
                w.s(w1))
    check("get_watcher_info for another uid than the session's is refused",
          r.status in (401, 403) and not (isinstance(r.data, dict) and r.data.get("watcherToken")),
          "401/403 and no token", r.brief())
    r = w.c.api("v2/get_watcher_info", {"platformId": w.platform, "roomId": w.room, "uid": w1})
    check("get_watcher_info with uid but no session is refused", r.status == 401, "401", r.brief())
    r = w.c.api("v2/get_watcher_info", {"platformId": w.platform, "roomId": "99999", "uid": w1}, w.s(w1))
    check("get_watcher_info for an unknown room: no streamer id",
          r.status != 0 or not (isinstance(r.data, dict) and r.data.get("streamer_id")),
          "refusal or no streamer_id", r.brief())
    r = w.c.api("v2/get_watcher_info", {"roomId": w.room, "uid": w1}, w.s(w1))
    check("get_watcher_info without platformId is refused", refused(r), "a refusal", r.brief())


def seq_cdn_list(w, tag_id, expect_present):
    r = w.c.post("/api/v2/hy_streamer_tag/get_list", {}, query={"streamer_id": w.streamer})
    cdn = r.data.get("cdn") if isinstance(r.data, dict) else None
    if not expect_present:
        check("get_list: no address once the tag ended", r.status == 0 and cdn == [], "data.cdn []", r.brief())
        return None
    check("get_list: one content-network address", r.status == 0 and isinstance(cdn, list) and len(cdn) == 1,
          "data.cdn with one address", r.brief())
    if not cdn:
        return None
    u = urllib.parse.urlsplit(cdn[0])
    check("get_list: the address is absolute and on loopback", u.scheme == "http" and u.hostname ==
          "127.0.0.1" and u.port == w.svc.port, f"http://127.0.0.1:{w.svc.port}/...", cdn[0])
    doc = w.c.request("GET", u.path + ("?" + u.query if u.query else ""))
    d = doc.json if isinstance(doc.json, dict) else {}
    check("tag document: _id, ads and ads.t", doc.http == 200 and d.get("_id") == tag_id and
          isinstance(d.get("ads"), dict) and is_num(d["ads"].get("t")), f"_id {tag_id}, ads.t", doc.brief())
    return d


def seq_publish_race(w, T):
    """Two publishes at once in one room: one runs, the other gets 501."""
    r, a = w.create(T, like_form("QA竞赛一"))
    r, b = w.create(T, like_form("QA竞赛二"))
    out = []
    ths = [threading.Thread(target=lambda x=x: out.append(w.publish(T, x))) for x in (a, b, a, b)]
    [t.start() for t in ths]
    [t.join() for t in ths]
    check("four publishes at once in one room: one runs, three get 501",
          sorted(x.status for x in out) == [0, 501, 501, 501], "[0, 501, 501, 501]", [x.status for x in out])
    online = w.c.api("streamer/hy_tag/get_list_online", {"streamer_token": T}, w.s(w.streamer))
    check("exactly one running tag afterwards", online.status == 0 and len(online.data) == 1, "1",
          online.brief())
    for x in out:
        if x.status == 0:
            w.end(T, x.data["_id"])
    for rid in (a, b):
        w.c.api("streamer/hy_resource/delete_specific", {"streamer_token": T, "_id": rid}, w.s(w.streamer))


def seq_vote(w, T, official):
    c = w.c
    sub = w.sub
    r, vid = w.create(T, vote_form("QA投票三项", options=3))
    m0 = sub.mark()
    r = w.publish(T, vid)
    tag = r.data if isinstance(r.data, dict) else {}
    ok = check("publish a vote: status 0 with the new tag", r.status == 0 and tag.get("_id"), "status 0, data._id",
               r.brief())
    if not ok:
        return None
    tid = tag["_id"]
    ads = tag.get("ads") or {}
    check("publish reply: ads holds the resource content", ads.get("t") == 1 and ads.get("title") == "QA投票三项"
          and len(ads.get("options", [])) == 3, "ads.t 1, title, 3 options", tag)
    check("publish reply: live options, one zero count per option",
          [o.get("count") for o in tag.get("options", []) if isinstance(o, dict)] == [0, 0, 0], "[0,0,0]",
          tag.get("options"))
    check("publish reply: isDeleted false and created in ms", tag.get("isDeleted") is False and
          is_num(tag.get("created")) and abs(tag["created"] / 1000 - time.time()) < 120,
          "isDeleted false, created ≈ now in ms", {k: tag.get(k) for k in ("isDeleted", "created")})
    m = sub.wait(push_of("hy_CreateStreamerTag", tid), m0, 5)
    check("create push on tulva/room/<room> at QoS 1", m is not None and m["topic"] == f"tulva/room/{w.room}"
          and m["qos"] == 1, "topic tulva/room/200, qos 1", m)
    if m:
        msg = m["payload"]["msg"]
        check("create push: msg has _id, t 1 and ads", msg.get("t") == 1 and isinstance(msg.get("ads"), dict)
              and msg["ads"].get("title") == "QA投票三项" and len(msg.get("options", [])) == 3,
              "_id, t 1, ads with title, options", msg)
    r2 = w.publish(T, vid)
    check("a second publish while a tag runs: status 501", r2.status == 501, "status 501", r2.brief())
    cdn = w.c.post("/api/v2/hy_streamer_tag/get_list", {}, query={"streamer_id": w.streamer}).data.get("cdn", [])
    if cdn:
        doc = w.c.request("GET", urllib.parse.urlsplit(cdn[0]).path)
        check("the tag document is served as JSON", doc.headers.get("Content-Type", "").startswith("application/json"),
              "application/json", doc.headers.get("Content-Type"))
    if "4" in official:
        r2 = w.publish(T, official["4"])
        check("publishing another resource while a tag runs: status 501", r2.status == 501, "status 501",
              r2.brief())
    r2 = c.api("streamer/hy_tag/get_list_online", {"streamer_token": T}, w.s(w.streamer))
    check("get_list_online lists the running tag", r2.status == 0 and isinstance(r2.data, list) and r2.data
          and r2.data[0].get("_id") == tid and (r2.data[0].get("t") == 1 or
                                                 (r2.data[0].get("ads") or {}).get("t") == 1),
          "data[0]._id = the tag, t 1", r2.brief())
    doc = seq_cdn_list(w, tid, True)
    if doc:
        check("tag document carries the live options list", len(doc.get("options", [])) == 3, "3 entries",
              doc.get("options"))
    r2 = c.post("/api/v2/hy_streamer_tag/get_list", {}, query={"streamer_id": w.streamer2})
    check("get_list of another streamer does not list this tag", r2.status == 0 and
          not any(tid in a for a in (r2.data or {}).get("cdn", [])), "no address of this tag", r2.brief())

    # Watcher's view, then votes.
    w1, w2, w3, w8 = w.watchers[0], w.watchers[1], w.watchers[2], w.watchers[7]
    wt1 = w.wtoken(w1)
    r2 = c.api("v2/hy_streamer_tag/get_specific", {"_id": tid, "watcher_token": wt1}, w.s(w1))
    d = r2.data if isinstance(r2.data, dict) else {}
    check("watcher's view before voting: counts 0, isParticipated 1",
          r2.status == 0 and [o.get("count") for o in d.get("options", [])] == [0, 0, 0]
          and d.get("isParticipated") == 1, "options counts [0,0,0], isParticipated 1", r2.brief())
    m1 = sub.mark()
    r2 = w.participate(w1, tid, optionIdx=0)
    check("watcher1 votes option 0: status 0, count 1", r2.status == 0 and
          [o.get("count") for o in (r2.data or {}).get("options", [])][:1] == [1], "status 0, options[0].count 1",
          r2.brief())
    r2 = c.api("v2/hy_streamer_tag/get_specific", {"_id": tid, "watcher_token": wt1}, w.s(w1))
    check("watcher's view after voting: isParticipated 2", r2.status == 0 and r2.data.get("isParticipated") == 2,
          "2", r2.brief())
    r2 = w.participate(w1, tid, optionIdx=1)
    check("a second vote by the same watcher is refused", refused(r2), "a refusal", r2.brief())
    for name, idx in (("3 (out of range)", 3), ("-1", -1), ("'x'", "x"), ("empty", ""), ("1.5", "1.5")):
        r2 = w.participate(w2, tid, optionIdx=idx)
        check(f"optionIdx {name} is refused", refused(r2), "a refusal", r2.brief())
    r2 = w.participate(w2, tid)
    check("a vote without optionIdx is refused", refused(r2), "a refusal", r2.brief())
    r2 = c.api("v2/hy_streamer_tag/post_participate", {"_id": tid, "platformId": w.platform, "roomId": w.room,
                                                       "uid": w3, "optionIdx": 0}, w.s(w2))
    check("a vote for another uid than the session's is refused", r2.status in (401, 403), "401/403", r2.brief())
    r2 = c.api("v2/hy_streamer_tag/post_participate", {"_id": tid, "platformId": w.platform, "roomId": w.room,
                                                       "uid": w3, "optionIdx": 0})
    check("a vote without a session is refused", r2.status == 401, "401", r2.brief())
    r2 = w.participate(w2, "000000000000000000000000", optionIdx=0)
    check("a vote on an unknown tag is refused", refused(r2), "a refusal", r2.brief())
    r2 = w.participate(w2, tid, optionIdx=2)
    r3 = w.participate(w3, tid, optionIdx=2)
    counts = [o.get("count") for o in (r3.data or {}).get("options", [])]
    check("two more votes for option 2: counts [1,0,2]", r2.status == 0 and r3.status == 0 and
          counts == [1, 0, 2], "[1,0,2]", {"w2": r2.brief(), "w3": r3.brief()})
    # Sync push carries the latest state.
    m = None
    deadline = time.time() + 3
    while time.time() < deadline:
        syncs = [x for x in sub.since(m1) if push_of("hy_SyncTagData", tid)(x)]
        if syncs and [o.get("count") for o in syncs[-1]["payload"]["msg"].get("options", [])] == [1, 0, 2]:
            m = syncs[-1]
            break
        time.sleep(0.1)
    # QoS 1, so a phone's persistent session keeps the latest counts while its own link is cut.
    check("sync push reaches the latest counts [1,0,2] at QoS 1", m is not None and m["qos"] == 1,
          "hy_SyncTagData with options counts [1,0,2], qos 1", [x["payload"] for x in sub.since(m1)][-3:])
    if m:
        msg = m["payload"]["msg"]
        check("vote sync push: t 1, _id and isDeleted false", msg.get("t") == 1 and msg.get("isDeleted") is False,
              "t 1, isDeleted false", msg)
    # Streamer's view by POST and by GET.
    r2 = w.streamer_view(T, tid)
    check("streamer's view (POST): counts [1,0,2]", r2.status == 0 and
          [o.get("count") for o in r2.data.get("options", [])] == [1, 0, 2], "[1,0,2]", r2.brief())
    r2 = c.get("/api/streamer/hy_tag/get_specific", {"streamer_token": T, "_id": tid}, w.s(w.streamer))
    check("streamer's view (GET with query): counts [1,0,2], ads", r2.status == 0 and
          [o.get("count") for o in r2.data.get("options", [])] == [1, 0, 2] and r2.data.get("ads"), "[1,0,2]",
          r2.brief())

    # Concurrency: one watcher twice at once; many watchers at once; coalesced syncs.
    w4 = w.watchers[3]
    results = []

    def vote(uid, idx):
        results.append((uid, w.participate(uid, tid, optionIdx=idx)))
    ths = [threading.Thread(target=vote, args=(w4, 1)) for _ in range(4)]
    [t.start() for t in ths]
    [t.join() for t in ths]
    okc = [r for u, r in results if r.status == 0]
    check("the same watcher voting four times at once counts once", len(okc) == 1 and
          all(refused(r) for u, r in results if r.status != 0), "exactly one status 0",
          [r.brief() for _, r in results])
    crowd = w.extra_watchers[:55]  # more than one page of participants
    m2 = sub.mark()
    t0 = time.time()
    results.clear()
    ths = [threading.Thread(target=vote, args=(u, 0)) for u in crowd]
    [t.start() for t in ths]
    [t.join() for t in ths]
    t1 = time.time()
    check("55 watchers voting at once all succeed", all(r.status == 0 for _, r in results) and
          len(results) == 55, "55 × status 0", [r.brief() for _, r in results if r.status != 0][:3])
    expect = [1 + 55, 1, 2]
    r2 = w.streamer_view(T, tid)
    check("counts exact after the crowd", [o.get("count") for o in r2.data.get("options", [])] == expect,
          str(expect), r2.brief())
    time.sleep(2.0)
    syncs = [x for x in sub.since(m2) if push_of("hy_SyncTagData", tid)(x)]
    span = max(1.0, time.time() - t0)
    check("sync pushes are coalesced (a few per second)", 1 <= len(syncs) <= int(5 * span) + 2,
          f"between 1 and {int(5 * span) + 2} messages over {span:.1f} s", len(syncs))
    seen = [[o.get("count") for o in x["payload"]["msg"].get("options", [])] for x in syncs]
    check("sync pushes never go back to an older state", all(all(a <= b for a, b in zip(p, q))
                                                             for p, q in zip(seen, seen[1:])),
          "counts non-decreasing from message to message", seen)
    check("the last sync push carries the final counts", syncs and
          [o.get("count") for o in syncs[-1]["payload"]["msg"].get("options", [])] == expect, str(expect),
          syncs[-1]["payload"] if syncs else None)

    # End.
    for caller, sess, tok in (("another streamer", w.streamer2, w.token(w.streamer2, w.room2)),
                              ("a watcher with the owner's token", w1, T),
                              ("a watcher without token", w1, "")):
        r2 = w.end(tok, tid, uid=sess)
        check(f"end (delete_specific) by {caller} is refused", refused(r2), "a refusal", r2.brief())
    r2 = c.api("streamer/hy_tag/delete_specific", {"streamer_token": T, "_id": tid})
    check("end without a session is refused", r2.status == 401, "401", r2.brief())
    r2 = w.streamer_view(T, tid)
    check("the tag still runs after the refused ends", r2.data.get("isDeleted") is False, "isDeleted false",
          r2.brief())
    m3 = sub.mark()
    r2 = w.end(T, tid)
    check("end (delete_specific) by the owner: status 0", r2.status == 0, "status 0", r2.brief())
    m = sub.wait(push_of("hy_RemoveStreamerTag", tid), m3, 5)
    check("remove push at QoS 1", m is not None and m["qos"] == 1, "hy_RemoveStreamerTag, qos 1", m)
    if m:
        msg = m["payload"]["msg"]
        check("vote remove push: whole tag, final counts, ads, isDeleted true",
              msg.get("t") == 1 and msg.get("isDeleted") is True and isinstance(msg.get("ads"), dict)
              and [o.get("count") for o in msg.get("options", [])] == expect,
              f"t 1, isDeleted true, ads, counts {expect}", msg)
    r2 = w.participate(w.watchers[4], tid, optionIdx=0)
    check("a vote after the end is refused", refused(r2), "a refusal", r2.brief())
    r2 = w.streamer_view(T, tid)
    check("streamer's view after the end: isDeleted true, counts kept", r2.data.get("isDeleted") is True and
          [o.get("count") for o in r2.data.get("options", [])] == expect, "isDeleted true", r2.brief())
    r2 = c.api("streamer/hy_tag/get_list_online", {"streamer_token": T}, w.s(w.streamer))
    check("get_list_online empty after the end", r2.status == 0 and r2.data == [], "[]", r2.brief())
    seq_cdn_list(w, tid, False)

    # Participants per option, paged.
    def part(idx):
        return lambda cur: c.api("streamer/hy_tag/get_specific_participant",
                                 dict({"streamer_token": T, "_id": tid, "option_idx": idx},
                                      **({"final_id": cur} if cur else {})), w.s(w.streamer))
    r2 = part(0)(None)
    check("participant list reply carries t 1 and participant", r2.status == 0 and r2.data.get("t") == 1 and
          persons_ok(r2.data.get("participant")), "t 1, participant persons", r2.brief())
    people, pages, err = page_through(part(0), "participant")
    names = [p.get("_id") for p in people]
    check("option 0's voters, paged by final_id: 56 distinct persons", err is None and len(people) == 56 and
          len(set(names)) == 56 and persons_ok(people), "56 persons over several pages",
          {"count": len(people), "distinct": len(set(names)), "pages": pages, "error": err})
    check("paging actually splits 56 voters over more than one page", pages > 2, "more than 2 requests", pages)
    people2, _, err = page_through(part(2), "participant")
    nick = {p.get("nickname") for p in people2}
    check("option 2's voters: watcher2 and watcher3", err is None and len(people2) == 2, "2 persons",
          {"people": people2, "nick": sorted(nick)})
    r2 = part(7)(None)
    check("participant list of a missing option: refused or empty", refused(r2) or
          (r2.status == 0 and not r2.data.get("participant")), "refusal or empty", r2.brief())

    # Paid vote: status 1 when the balance is short, balance lowered otherwise.
    if "1" in official:
        offs = w.resources(T, "1").data["results"]
        paid = [e["_id"] for e in offs if e.get("remark") == 2 and
                (w.resource(T, e["_id"]).data or {}).get("participatePrice", 0) > 0]
        if paid:
            price = w.resource(T, paid[0]).data["participatePrice"]
            r2 = w.publish(T, paid[0])
            check("publish an official paid vote: status 0", r2.status == 0, "status 0", r2.brief())
            ptid = r2.data["_id"] if r2.status == 0 else None
            if ptid:
                bal0 = lottery_money(w, w.watchers[4])
                r2 = w.participate(w8, ptid, optionIdx=0)
                check("a vote without enough currency: status 1", r2.status == 1, "status 1", r2.brief())
                r2 = w.participate(w.watchers[4], ptid, optionIdx=1)
                bal1 = lottery_money(w, w.watchers[4])
                check("a paid vote lowers the balance by the price", r2.status == 0 and bal0 is not None and
                      bal1 is not None and float(bal0) - float(bal1) == float(price),
                      f"balance {bal0} − {price}", {"vote": r2.brief(), "balance": bal1})
                r3 = w.streamer_view(T, ptid)
                check("the refused vote was not counted", [o.get("count") for o in r3.data["options"]][:2] == [0, 1],
                      "[0, 1, ...]", r3.brief())
                r2 = w.c.admin("topup", {"uid": w8, "amount": price})
                r3 = w.participate(w8, ptid, optionIdx=0)
                check("after a topup the vote succeeds", r2.status == 0 and r3.status == 0, "status 0",
                      {"topup": r2.brief(), "vote": r3.brief()})
                check("the balance is then 0 again", text_of(lottery_money(w, w8)) in ("0", "0.0"), "0",
                      lottery_money(w, w8))
                w.end(T, ptid)
    return tid


def lottery_money(w, uid):
    w.watcher_info(uid)
    r = w.c.get("/tulva/draw", {"platformId": w.platform, "roomId": w.room}, w.s(uid))
    return r.data.get("currentMoney") if r.status == 0 and isinstance(r.data, dict) else None


def seq_riddle(w, T):
    c, sub = w.c, w.sub
    r, rid = w.create(T, riddle_form("QA字谜", "月亮", tips="夜里亮"))
    m0 = sub.mark()
    r = w.publish(T, rid)
    ok = check("publish a riddle: status 0", r.status == 0, "status 0", r.brief())
    if not ok:
        return
    tid = r.data["_id"]
    m = sub.wait(push_of("hy_CreateStreamerTag", tid), m0, 5)
    check("riddle create push: t 3, ads with tips, without the answer (watchers never get it)",
          m is not None and m["payload"]["msg"].get("t") == 3 and
          m["payload"]["msg"]["ads"].get("riddleTips") == "夜里亮" and
          "月亮" not in json.dumps(m["payload"], ensure_ascii=False),
          "t 3, riddleTips, no riddleAnswer", m)
    doc = seq_cdn_list(w, tid, True)
    if doc:
        check("riddle tag document hides the answer", "月亮" not in json.dumps(doc, ensure_ascii=False),
              "no answer text", doc)
    r = w.streamer_view(T, tid)
    check("streamer's view shows the answer", r.status == 0 and (r.data.get("ads") or {}).get("riddleAnswer") == "月亮",
          "ads.riddleAnswer 月亮", r.brief())
    w1, w2, w3 = w.watchers[0], w.watchers[1], w.watchers[2]
    r = w.participate(w1, tid, userAnswer="太阳")
    check("a wrong guess: status 0, guessStatus present and not 2, count 1",
          r.status == 0 and isinstance(r.data, dict) and "guessStatus" in r.data and r.data["guessStatus"] != 2
          and r.data.get("count") == 1, "guessStatus ≠ 2, count 1", r.brief())
    r = w.participate(w1, tid, userAnswer="  月亮 \t")
    check("the right answer with spaces around is right: guessStatus 2, guessCount 1, count 2",
          r.status == 0 and r.data.get("guessStatus") == 2 and r.data.get("guessCount") == 1
          and r.data.get("count") == 2, "guessStatus 2, guessCount 1, count 2", r.brief())
    r = w.participate(w1, tid, userAnswer="月亮")
    r2 = c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T, "_id": tid}, w.s(w.streamer))
    check("a second right guess of the same watcher does not count again",
          r2.status == 0 and r2.data.get("guessCount") == 1, "guessCount 1",
          {"guess": r.brief(), "poll": r2.brief()})
    r = w.participate(w3, tid, userAnswer="\u3000月亮\u3000")
    check("an answer between full-width spaces is right", r.status == 0 and r.data.get("guessStatus") == 2,
          "guessStatus 2", r.brief())
    r = w.participate(w2, tid, userAnswer="月 亮")
    check("an inner space makes the answer wrong", r.status == 0 and r.data.get("guessStatus") != 2,
          "guessStatus ≠ 2", r.brief())
    r = w.participate(w2, tid, userAnswer="x' OR '1'='1")
    check("an injection guess is just wrong", r.status == 0 and r.data.get("guessStatus") != 2, "guessStatus ≠ 2",
          r.brief())
    r = w.participate(w2, tid)
    check("a guess without userAnswer is refused", refused(r), "a refusal", r.brief())
    wt2 = w.wtoken(w2)
    r = c.api("v2/hy_streamer_tag/get_interaction_result", {"_id": tid, "watcher_token": wt2}, w.s(w2))
    check("interaction result for a watcher who has not guessed right: guessStatus ≠ 2, list of 2",
          r.status == 0 and r.data.get("guessStatus") != 2 and persons_ok(r.data.get("guessUserList"))
          and len(r.data["guessUserList"]) == 2 and r.data.get("guessCount") == 2, "guessStatus ≠ 2, 2 persons",
          r.brief())
    r = c.api("v2/hy_streamer_tag/get_interaction_result", {"_id": tid, "uid": w1}, w.s(w1))
    check("interaction result by uid for the right guesser: guessStatus 2", r.status == 0 and
          r.data.get("guessStatus") == 2 and "riddleStatus" in r.data and "count" in r.data, "guessStatus 2",
          r.brief())
    check("interaction result hides the answer", "月亮" not in json.dumps(r.json, ensure_ascii=False), "no answer",
          r.brief())
    r = c.api("v2/hy_streamer_tag/get_interaction_result", {"_id": tid, "watcher_token": wt2}, w.s(w1))
    check("interaction result with another watcher's token is refused", refused(r), "a refusal", r.brief())
    m1 = sub.mark()
    for u in w.watchers[3:5]:
        w.participate(u, tid, userAnswer="月亮")
    m = None
    deadline = time.time() + 3
    while time.time() < deadline and not m:
        syncs = [x for x in sub.since(m1) if push_of("hy_SyncTagData", tid)(x)]
        if syncs and syncs[-1]["payload"]["msg"].get("guessCount") == 4:
            m = syncs[-1]
        time.sleep(0.1)
    check("riddle sync push: t 3, _id, count, guessCount 4, riddleStatus", m is not None and
          m["payload"]["msg"].get("t") == 3 and "count" in m["payload"]["msg"] and
          "riddleStatus" in m["payload"]["msg"], "t 3 with the counts", [x["payload"] for x in sub.since(m1)][-2:])
    if m:
        check("riddle sync push hides the answer", "月亮" not in json.dumps(m["payload"], ensure_ascii=False),
              "no answer", m["payload"])
        synced = [x for x in sub.since(m1) if push_of("hy_SyncTagData", tid)(x) and
                  "guessUserList" in x["payload"]["msg"]]
        check("a sync push after new right guessers carries guessUserList", synced and
              len(synced[-1]["payload"]["msg"]["guessUserList"]) == 4, "4 persons",
              synced[-1]["payload"] if synced else None)
    # Draw before the end.
    r = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "早", "count": 1},
              w.s(w.streamer))
    check("a draw while the riddle still runs is refused", refused(r), "a refusal", r.brief())
    # modify_specific: authorisation, then the owner's end.
    T2 = w.token(w.streamer2, w.room2)
    for caller, sess, tok in (("another streamer", w.streamer2, T2), ("a watcher with the owner's token", w1, T)):
        r = c.api("streamer/hy_tag/modify_specific", {"streamer_token": tok, "_id": tid, "tagStatus": 2}, w.s(sess))
        check(f"modify_specific by {caller} is refused", refused(r), "a refusal", r.brief())
    r = c.api("streamer/hy_tag/modify_specific", {"streamer_token": T, "_id": tid, "tagStatus": 2})
    check("modify_specific without session is refused", r.status == 401, "401", r.brief())
    r = c.api("streamer/hy_tag/modify_specific", {"streamer_token": T, "_id": tid, "tagStatus": 7}, w.s(w.streamer))
    check("modify_specific with tagStatus 7 is refused", refused(r), "a refusal", r.brief())
    r = w.participate(w.watchers[5], tid, userAnswer="月亮")
    check("guessing still works after the refused modifies", r.status == 0 and r.data.get("guessStatus") == 2,
          "guessStatus 2", r.brief())
    m2 = sub.mark()
    r = c.api("streamer/hy_tag/modify_specific", {"streamer_token": T, "_id": tid, "tagStatus": 2}, w.s(w.streamer))
    check("modify_specific tagStatus 2 by the owner: status 0", r.status == 0, "status 0", r.brief())
    m = sub.wait(lambda x: push_of("hy_SyncTagData", tid)(x) and x["payload"]["msg"].get("riddleStatus") == 2, m2, 3)
    check("after the riddle's end a sync push says riddleStatus 2", m is not None, "riddleStatus 2 in a sync",
          [x["payload"] for x in sub.since(m2)])
    r = c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T, "_id": tid}, w.s(w.streamer))
    check("poll after the end: riddleStatus 2, guessCount 5, count", r.status == 0 and
          r.data.get("riddleStatus") == 2 and r.data.get("guessCount") == 5 and persons_ok(r.data.get("guessUserList"))
          and len(r.data["guessUserList"]) == 5 and is_num(r.data.get("count")), "riddleStatus 2, 5 guessers",
          r.brief())
    r = w.participate(w.watchers[6], tid, userAnswer="月亮")
    check("a guess after the riddle's end is refused", refused(r), "a refusal", r.brief())
    # Reward: authorisation, bad counts, then the draw and its retry.
    for caller, sess, tok in (("another streamer", w.streamer2, T2), ("a watcher with the owner's token", w1, T)):
        r = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": tok, "_id": tid, "title": "奖", "count": 2},
                  w.s(sess))
        check(f"set_specific_reward by {caller} is refused", refused(r), "a refusal", r.brief())
    for bad in (0, -1, "x"):
        r = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "奖", "count": bad},
                  w.s(w.streamer))
        check(f"set_specific_reward with count {bad!r} is refused", refused(r), "a refusal", r.brief())
    m3 = sub.mark()
    r = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "小熊", "count": 3},
              w.s(w.streamer))
    guessers = {p["nickname"] for p in c.api("streamer/hy_tag/get_specific_participant",
                                             {"streamer_token": T, "_id": tid}, w.s(w.streamer)).data["guessUserList"]}
    drawn = r.data if isinstance(r.data, list) else []
    check("the draw: 3 distinct lucky watchers among the right guessers",
          r.status == 0 and persons_ok(drawn) and len(drawn) == 3 and
          len({p["nickname"] for p in drawn}) == 3 and {p["nickname"] for p in drawn} <= guessers,
          f"3 of {sorted(guessers)}", r.brief())
    r2 = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "小熊", "count": 3},
               w.s(w.streamer))
    check("a retried draw returns the same lucky watchers", r2.status == 0 and r2.data == r.data, "the same list",
          r2.brief())
    r2 = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "别的", "count": 5},
               w.s(w.streamer))
    check("a second draw with other values does not draw again", r2.data == r.data or refused(r2),
          "the first draw or a refusal", r2.brief())
    m = sub.wait(push_of("hy_RemoveStreamerTag", tid), m3, 5)
    check("riddle remove push after the draw: qos 1, t 3, rewardsTitle, winner",
          m is not None and m["qos"] == 1 and m["payload"]["msg"].get("t") == 3 and
          m["payload"]["msg"].get("rewardsTitle") == "小熊" and
          sorted(p["nickname"] for p in m["payload"]["msg"].get("winner", [])) ==
          sorted(p["nickname"] for p in drawn), "rewardsTitle 小熊 and the same winners", m)
    removes = [x for x in sub.since(m3) if push_of("hy_RemoveStreamerTag", tid)(x)]
    time.sleep(0.5)
    removes = [x for x in sub.since(m3) if push_of("hy_RemoveStreamerTag", tid)(x)]
    check("the retried draws sent no second remove push", len(removes) == 1, "1", len(removes))
    r = w.streamer_view(T, tid)
    check("streamer's view after the draw: rewardsTitle and rewardUserList", r.status == 0 and
          r.data.get("rewardsTitle") == "小熊" and persons_ok(r.data.get("rewardUserList")) and
          len(r.data["rewardUserList"]) == 3, "rewardsTitle, 3 lucky", r.brief())
    people, pages, err = page_through(lambda cur: c.api(
        "streamer/hy_tag/get_reward_user_list",
        dict({"streamer_token": T, "_id": tid, "option_idx": 1}, **({"final_id": cur} if cur else {})),
        w.s(w.streamer)), "participants")
    check("reward user list (participants, paged): the 3 lucky", err is None and
          sorted(p.get("nickname") for p in people) == sorted(p["nickname"] for p in drawn) and
          all(p.get("_id") for p in people), "3 persons with _id", {"people": people, "err": err})
    people, pages, err = page_through(lambda cur: c.api(
        "streamer/hy_tag/get_specific_participant",
        dict({"streamer_token": T, "_id": tid, "option_idx": 0}, **({"final_id": cur} if cur else {})),
        w.s(w.streamer)), "guessUserList")
    check("right guessers list (paged): 5 persons with _id", err is None and len(people) == 5 and
          len({p.get("_id") for p in people}) == 5, "5", {"people": people, "err": err})
    r = c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T, "_id": tid, "option_idx": 0},
              w.s(w.streamer))
    check("right guessers reply carries t 3", r.status == 0 and r.data.get("t") == 3, "t 3", r.brief())
    r = c.api("v2/hy_streamer_tag/get_interaction_result", {"_id": tid, "uid": w1}, w.s(w1))
    check("watchers still get the result after the end: riddleStatus 2", r.status == 0 and
          r.data.get("riddleStatus") == 2, "riddleStatus 2", r.brief())
    r = w.end(T, tid)
    check("delete_specific after the draw is harmless", r.status in (0,) or refused(r), "0 or a refusal", r.brief())
    return tid


def seq_riddle_draw_all(w, T):
    """Drawing more than the right guessers: every guesser once, nobody twice."""
    c = w.c
    r, rid = w.create(T, riddle_form("QA字谜二", "星"))
    r = w.publish(T, rid)
    if not check("publish a second riddle", r.status == 0, "status 0", r.brief()):
        return
    tid = r.data["_id"]
    same = []

    def guess():
        same.append(w.participate(w.watchers[0], tid, userAnswer="星"))
    ths = [threading.Thread(target=guess) for _ in range(4)]
    [t.start() for t in ths]
    [t.join() for t in ths]
    poll = c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T, "_id": tid}, w.s(w.streamer))
    check("one watcher's four right guesses at once count once", poll.data.get("guessCount") == 1 and
          len(poll.data.get("guessUserList", [])) == 1, "guessCount 1",
          {"poll": poll.brief(), "replies": [x.brief() for x in same]})
    for u in w.watchers[1:3]:
        w.participate(u, tid, userAnswer="星")
    c.api("streamer/hy_tag/modify_specific", {"streamer_token": T, "_id": tid, "tagStatus": 2}, w.s(w.streamer))
    r = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "糖", "count": 10},
              w.s(w.streamer))
    nicks = [p.get("nickname") for p in (r.data or [])] if isinstance(r.data, list) else None
    check("asking for 10 lucky among 3 right guessers draws each of the 3 once", r.status == 0 and
          nicks is not None and len(nicks) == 3 and len(set(nicks)) == 3, "3 distinct", r.brief())
    r, rid = w.create(T, riddle_form("QA字谜三", "风"))
    r = w.publish(T, rid)
    tid = r.data["_id"] if r.status == 0 else None
    if tid:
        c.api("streamer/hy_tag/modify_specific", {"streamer_token": T, "_id": tid, "tagStatus": 2}, w.s(w.streamer))
        r = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "糖", "count": 2},
                  w.s(w.streamer))
        check("a draw without right guessers: status 0, empty list (or a clear refusal)",
              (r.status == 0 and (r.data in ([], None))) or refused(r), "empty list", r.brief())
        w.end(T, tid)


def seq_riddle_fifty(w, T):
    c, sub = w.c, w.sub
    r, rid = w.create(T, riddle_form("QA五十", "花"))
    r = w.publish(T, rid)
    if not check("publish the fifty riddle", r.status == 0, "status 0", r.brief()):
        return
    tid = r.data["_id"]
    people = w.extra_watchers[:56]
    m0 = sub.mark()
    replies = []
    for u in people[:45]:
        replies.append(w.participate(u, tid, userAnswer="花"))
    r = c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T, "_id": tid}, w.s(w.streamer))
    check("45 right guessers: riddle still running", all(x.status == 0 for x in replies) and
          r.data.get("guessCount") == 45 and r.data.get("riddleStatus") != 2, "guessCount 45, not ended",
          r.brief())
    rush = []

    def guess(u):
        rush.append(w.participate(u, tid, userAnswer="花"))
    ths = [threading.Thread(target=guess, args=(u,)) for u in people[45:55]]
    [t.start() for t in ths]
    [t.join() for t in ths]
    right = [x for x in rush if x.status == 0 and x.data.get("guessStatus") == 2]
    check("10 right guesses at once from 45: exactly 5 are taken as right", len(right) == 5, "5",
          [x.brief() for x in rush])
    r = c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T, "_id": tid}, w.s(w.streamer))
    check("at 50 right guessers the service ends the riddle (riddleStatus 2)", r.data.get("riddleStatus") == 2 and
          r.data.get("guessCount") == 50 and len(r.data.get("guessUserList", [])) == 50,
          "riddleStatus 2, guessCount 50, 50 listed", {k: v for k, v in r.data.items() if k != "guessUserList"})
    r51 = w.participate(people[55], tid, userAnswer="花")
    r = c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T, "_id": tid}, w.s(w.streamer))
    check("a 51st right guess is not counted", r.data.get("guessCount") == 50 and not
          (r51.status == 0 and r51.data.get("guessStatus") == 2), "guessCount 50",
          {"guess": r51.brief(), "poll": r.brief()})
    m = sub.wait(lambda x: push_of("hy_SyncTagData", tid)(x) and x["payload"]["msg"].get("riddleStatus") == 2, m0, 3)
    check("the automatic end is pushed (riddleStatus 2)", m is not None, "sync with riddleStatus 2", None)
    r = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "大奖", "count": 50},
              w.s(w.streamer))
    nick = [p.get("nickname") for p in r.data] if isinstance(r.data, list) else []
    check("drawing 50 among 50 gives each once", r.status == 0 and len(nick) == 50 and len(set(nick)) == 50,
          "50 distinct", {"status": r.status, "n": len(nick), "distinct": len(set(nick))})


def seq_paid_riddle(w, T):
    r, rid = w.create(T, riddle_form("QA付费谜", " 云 ", price=10))
    r = w.publish(T, rid)
    if not check("publish a paid riddle", r.status == 0, "status 0", r.brief()):
        return
    tid = r.data["_id"]
    w8 = w.watchers[7]
    bal = lottery_money(w, w8)
    if text_of(bal) not in ("0", "0.0"):
        w.c.admin("topup", {"uid": w8, "amount": 0})
    r = w.participate(w8, tid, userAnswer="云")
    check("a paid guess without enough currency: status 1", r.status == 1, "status 1", r.brief())
    r2 = w.c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T, "_id": tid}, w.s(w.streamer))
    check("the unpaid guess counted nothing", r2.data.get("count") == 0 and r2.data.get("guessCount") == 0,
          "count 0, guessCount 0", r2.brief())
    u = w.watchers[5]
    b0 = lottery_money(w, u)
    w.participate(u, tid, userAnswer="雨")
    w.participate(u, tid, userAnswer="云")
    b1 = lottery_money(w, u)
    check("each paid guess costs the price (two guesses: 20)", b0 is not None and b1 is not None and
          float(b0) - float(b1) == 20, f"{b0} − 20", b1)
    r2 = w.c.api("v2/hy_streamer_tag/get_interaction_result", {"_id": tid, "uid": u}, w.s(u))
    check("an answer saved with spaces around matches the trimmed guess", r2.status == 0 and
          r2.data.get("guessStatus") == 2, "guessStatus 2", r2.brief())
    poor = "qa_poor"
    r = w.c.admin("add_watcher", {"uid": poor, "nickname": "穷观众", "balance": 10, "platformLevel": 1,
                                  "fanLevel": 1, "follows": w.streamer})
    out = []

    def guess():
        out.append(w.participate(poor, tid, userAnswer="雾"))
    w.s(poor)
    ths = [threading.Thread(target=guess) for _ in range(4)]
    [t.start() for t in ths]
    [t.join() for t in ths]
    check("balance for one paid guess, four guesses at once: one paid, three status 1",
          r.status == 0 and sorted(x.status for x in out) == [0, 1, 1, 1], "[0, 1, 1, 1]",
          [x.brief() for x in out])
    check("the balance is then exactly 0", text_of(lottery_money(w, poor)) in ("0", "0.0"), "0",
          lottery_money(w, poor))
    r = w.c.admin("topup", {"uid": poor, "amount": -50})
    money = lottery_money(w, poor)
    check("a negative top-up is refused (the balance never goes below 0)", refused(r) and
          text_of(money) in ("0", "0.0"), "a refusal, balance 0", {"topup": r.brief(), "balance": money})
    r = w.c.admin("topup", {"uid": "no-such-user", "amount": 5})
    check("a top-up of an unknown user is refused", refused(r), "a refusal", r.brief())
    w.end(T, tid)


def seq_like(w, T, official):
    c, sub = w.c, w.sub
    r, lid = w.create(T, like_form("QA点赞"))
    m0 = sub.mark()
    r = w.publish(T, lid)
    if not check("publish a like: status 0", r.status == 0 and (r.data.get("ads") or {}).get("t") == 4,
                 "status 0, ads.t 4", r.brief()):
        return
    tid = r.data["_id"]
    m = sub.wait(push_of("hy_CreateStreamerTag", tid), m0, 5)
    check("like create push: t 4, ads.likeImage", m is not None and m["payload"]["msg"].get("t") == 4 and
          m["payload"]["msg"]["ads"].get("likeImage"), "t 4, likeImage", m)
    w1, w2 = w.watchers[0], w.watchers[1]
    r = w.participate(w1, tid, count=5)
    check("a like batch of 5: status 0, guessStatus present, count 5", r.status == 0 and "guessStatus" in r.data
          and r.data.get("count") == 5, "guessStatus present, count 5", r.brief())
    r = w.participate(w2, tid, count=3)
    check("another batch of 3: count 8", r.status == 0 and r.data.get("count") == 8, "count 8", r.brief())
    r = w.participate(w1, tid, count=2)
    check("the same watcher may like again: count 10", r.status == 0 and r.data.get("count") == 10, "count 10",
          r.brief())
    for bad in (-3, "abc", "", "2.5", 0):
        r = w.participate(w2, tid, count=bad)
        check(f"a like batch of {bad!r} is refused or adds nothing", refused(r) or
              (r.status == 0 and r.data.get("count") == 10), "refusal or count 10", r.brief())
    r = w.participate(w2, tid, count=10 ** 15)
    v = w.streamer_view(T, tid)
    check("an absurd batch (10^15) is refused", refused(r) and v.data.get("count") == 10, "refusal, count 10",
          {"like": r.brief(), "view": v.brief()})
    r = w.participate(w2, tid)
    check("a like without count is refused", refused(r), "a refusal", r.brief())
    wt = w.wtoken(w1)
    r = c.api("v2/hy_streamer_tag/get_specific", {"_id": tid, "watcher_token": wt}, w.s(w1))
    check("watcher's like view by token: count 10", r.status == 0 and r.data.get("count") == 10, "10", r.brief())
    r = c.api("v2/hy_streamer_tag/get_specific", {"_id": tid, "uid": w2}, w.s(w2))
    check("watcher's like view by uid: count 10", r.status == 0 and r.data.get("count") == 10, "10", r.brief())
    r = c.api("v2/hy_streamer_tag/get_specific", {"_id": tid, "watcher_token": "forged"}, w.s(w1))
    check("watcher's view with a forged token is refused", refused(r), "a refusal", r.brief())
    m = None
    deadline = time.time() + 3
    while time.time() < deadline and not m:
        syncs = [x for x in sub.since(m0) if push_of("hy_SyncTagData", tid)(x)]
        if syncs and syncs[-1]["payload"]["msg"].get("count") == 10:
            m = syncs[-1]
        time.sleep(0.1)
    check("like sync push: t 4, _id, count 10, isDeleted false", m is not None and m["payload"]["msg"].get("t") == 4
          and m["payload"]["msg"].get("isDeleted") is False, "count 10", [x["payload"] for x in sub.since(m0)][-2:])
    # Concurrent batches are all added.
    results = []

    def like(u):
        results.append(w.participate(u, tid, count=7))
    ths = [threading.Thread(target=like, args=(u,)) for u in w.extra_watchers[:20]]
    [t.start() for t in ths]
    [t.join() for t in ths]
    v = w.streamer_view(T, tid)
    check("20 concurrent batches of 7 are all added: count 150", all(x.status == 0 for x in results) and
          v.data.get("count") == 150, "150", v.brief())
    m1 = sub.mark()
    for u in w.watchers[2:6]:
        w.participate(u, tid, count=1)
    r = w.end(T, tid)
    m = sub.wait(push_of("hy_RemoveStreamerTag", tid), m1, 5)
    time.sleep(1.0)
    after = sub.since(m1)
    idx = next((i for i, x in enumerate(after) if push_of("hy_RemoveStreamerTag", tid)(x)), None)
    late = [x["payload"]["msg"] for x in after[idx + 1:] if push_of("hy_SyncTagData", tid)(x)] if idx is not None \
        else []
    check("no sync push after the remove push says the like still runs",
          all(x.get("isDeleted") is True for x in late), "no late sync with isDeleted false", late)
    check("like end: remove push with t 4, final count 154, isDeleted true", r.status == 0 and m is not None and
          m["qos"] == 1 and m["payload"]["msg"].get("t") == 4 and m["payload"]["msg"].get("count") == 154 and
          m["payload"]["msg"].get("isDeleted") is True, "count 154, isDeleted true", m)
    r = w.participate(w1, tid, count=1)
    check("a like after the end is refused", refused(r), "a refusal", r.brief())
    v = w.streamer_view(T, tid)
    check("streamer's like view after the end: count 154, isDeleted true", v.data.get("count") == 154 and
          v.data.get("isDeleted") is True, "154, true", v.brief())
    return tid


def seq_history(w, T, ended_vote):
    c = w.c
    # Several ended votes so that history pages.
    made = 0
    for i in range(22):
        r = w.publish(T, w.vote_for_history)
        if r.status != 0:
            check("publishing for the history", False, "status 0", r.brief())
            break
        w.end(T, r.data["_id"])
        made += 1
    r0, _ = None, None
    r, rid = w.create(T, like_form("QA运行中"))
    running = w.publish(T, rid)

    def page(t):
        return lambda cur: c.api("streamer/hy_tag/get_list_history",
                                 dict({"streamer_token": T, "t": t}, **({"final_id": cur} if cur else {})),
                                 w.s(w.streamer))
    r = page(1)(None)
    check("history first page: a list of tag records with _id, t, ads.title, created", r.status == 0 and
          isinstance(r.data, list) and r.data and all(e.get("_id") and e.get("t") == 1 and
                                                       (e.get("ads") or {}).get("title") and is_num(e.get("created"))
                                                       for e in r.data), "list of vote tags", r.brief())
    rows, pages, err = page_through(page(1), None)
    ids = [e.get("_id") for e in rows]
    check("history pages through every ended vote once", err is None and len(ids) == len(set(ids)) and
          ended_vote in ids and len(ids) >= made + 1, f"at least {made + 1} distinct rows incl. the first vote",
          {"rows": len(ids), "distinct": len(set(ids)), "pages": pages, "err": err})
    check("history pages are more than one", pages > 2, "several pages", pages)
    check("history rows are newest first", [e.get("created") for e in rows] ==
          sorted([e.get("created") for e in rows], reverse=True), "created descending", [e.get("created") for e in rows][:5])
    rows4, _, err = page_through(page(4), None)
    if running.status == 0:
        check("a running tag is not in the history", running.data["_id"] not in [e.get("_id") for e in rows4],
              "not listed", [e.get("_id") for e in rows4])
        w.end(T, running.data["_id"])
    T2 = w.token(w.streamer2, w.room2)
    r = c.api("streamer/hy_tag/get_list_history", {"streamer_token": T2, "t": 1}, w.s(w.streamer2))
    check("another streamer's history does not show these tags", r.status == 0 and
          not (set(e.get("_id") for e in (r.data or [])) & set(ids)), "none of streamer1's", r.brief())
    r = c.api("streamer/hy_tag/get_list_history", {"streamer_token": T, "t": 1, "final_id": "zzzz-unknown"},
              w.s(w.streamer))
    check("history with an unknown final_id: refusal or an empty page", refused(r) or (r.status == 0 and
          isinstance(r.data, list)), "no crash", r.brief())
    r = c.api("streamer/hy_tag/get_specific", {"streamer_token": T2, "_id": ended_vote}, w.s(w.streamer2))
    check("another streamer cannot read this tag's record", refused(r), "a refusal", r.brief())
    r = c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T2, "_id": ended_vote, "option_idx": 0},
              w.s(w.streamer2))
    check("another streamer cannot read this tag's participants", refused(r), "a refusal", r.brief())


def seq_lottery(w, T):
    c = w.c
    w1 = w.watchers[0]
    w.watcher_info(w1)
    r = c.get("/tulva/draw", session=w.s(w1))
    d = r.data if isinstance(r.data, dict) else {}
    seed = w.watcher_seed.get(w1, {})
    check("tulva/draw for a watcher: status 0 with the lottery description", r.status == 0 and d.get("title")
          and d.get("isAnchor") is False and d.get("isLogin") is True, "title, isAnchor false, isLogin true",
          r.brief())
    check("tulva/draw: method 2 with a countdown ahead", text_of(d.get("lotteryMethod")) == "2" and
          is_num(d.get("lotteryAfterMillisecond")) and 0 < d["lotteryAfterMillisecond"] <= 3600 * 1000,
          "lotteryMethod 2, 0 < lotteryAfterMillisecond ≤ 1 h", d)
    check("tulva/draw: eligibility fields from the watcher's levels, follow state and balance",
          text_of(d.get("userLevel")) == text_of(seed.get("platformLevel")) and
          text_of(d.get("medalLevel")) == text_of(seed.get("fanLevel")) and
          d.get("attention") is seed.get("follows") and "medalNeedLevel" in d and
          is_num((d.get("participateCondition") or {}).get("level")) and "currentMoney" in d and
          "participatePrice" in d and "payCurrency" in d and isinstance(d.get("winners"), list),
          f"userLevel {seed.get('platformLevel')}, medalLevel {seed.get('fanLevel')}, attention "
          f"{seed.get('follows')}, participateCondition.level number", d)
    time.sleep(1.2)
    r2 = c.get("/tulva/draw", session=w.s(w1))
    check("tulva/draw: the countdown runs down", r2.status == 0 and
          d.get("lotteryAfterMillisecond", 0) - r2.data.get("lotteryAfterMillisecond", 0) >= 1000,
          "at least 1000 ms less after 1.2 s", [d.get("lotteryAfterMillisecond"), r2.data.get("lotteryAfterMillisecond")])
    w.config(w.streamer, w.room)
    r = c.get("/tulva/draw", {"platformId": w.platform, "roomId": w.room}, w.s(w.streamer))
    check("tulva/draw for the streamer: isAnchor true", r.status == 0 and r.data.get("isAnchor") is True, "true",
          r.brief())
    r = c.get("/tulva/draw", {"platformId": w.platform, "roomId": w.room})
    check("tulva/draw without a session: isLogin false", r.status == 0 and r.data.get("isLogin") is False,
          "isLogin false", r.brief())
    nf = [u for u, s in w.watcher_seed.items() if not s.get("follows")]
    if nf:
        w.watcher_info(nf[0])
        r = c.get("/tulva/draw", session=w.s(nf[0]))
        check("tulva/draw for a non-follower: attention false", r.status == 0 and r.data.get("attention") is False,
              "false", r.brief())
    r = c.get("/tulva/draw", {"platformId": w.platform, "roomId": "no-room"}, w.s(w1))
    check("tulva/draw for a room without lottery: a failure status", r.status not in (0, None) or r.http == 404,
          "status ≠ 0", r.brief())
    # The seeded lottery: its record on the lottery base, the draw, the winners.
    target = w.seed.get("lottery")
    if target:
        r = c.get("/api/streamer/hy_tag/get_specific", {"streamer_token": T, "_id": target}, w.s(w.streamer))
        check("lottery record on the lottery base: ads.title, created, count, ads.winnerAmount", r.status == 0 and
              (r.data.get("ads") or {}).get("title") and is_num(r.data.get("created")) and is_num(r.data.get("count"))
              and is_num((r.data.get("ads") or {}).get("winnerAmount")), "the four fields", r.brief())
        r = c.admin("draw_lottery", {"_id": target})
        check("admin draw_lottery: status 0", r.status == 0, "status 0", r.brief())
        r = c.api("streamer/hy_tag/get_specific_participant", {"streamer_token": T, "_id": target, "option_idx": 0},
                  w.s(w.streamer))
        check("lottery participant list: t 2 and winner persons", r.status == 0 and r.data.get("t") == 2 and
              persons_ok(r.data.get("winner")), "t 2, winner list", r.brief())
        r = c.api("streamer/hy_tag/get_list_history", {"streamer_token": T, "t": 2}, w.s(w.streamer))
        check("the drawn lottery is in the type-2 history", r.status == 0 and target in
              [e.get("_id") for e in r.data or []], "listed", r.brief())
        r = c.get("/tulva/draw", session=w.s(w1))
        win = (r.data or {}).get("winners") if isinstance(r.data, dict) else None
        check("tulva/draw after the draw: winners with image and name", r.status == 0 and isinstance(win, list)
              and all(isinstance(x, dict) and "image" in x and "name" in x for x in win), "winners [{image, name}]",
              r.brief())
    # A lottery made by the admin command becomes the room's current one.
    r = c.admin("create_lottery", {"roomId": w.room, "title": "QA抽奖", "lotteryMethod": 1, "delayMs": 0,
                                   "participatePrice": 7, "mark": 1, "level": 3, "winnerAmount": 2})
    lid = (r.data or {}).get("_id") if isinstance(r.data, dict) else None
    check("admin create_lottery: status 0 with _id", r.status == 0 and lid, "_id", r.brief())
    r = c.get("/tulva/draw", session=w.s(w1))
    d = r.data if isinstance(r.data, dict) else {}
    check("tulva/draw shows the new lottery: title, method 1, price 7, level 3",
          r.status == 0 and d.get("title") == "QA抽奖" and text_of(d.get("lotteryMethod")) == "1" and
          text_of(d.get("participatePrice")) == "7" and text_of((d.get("participateCondition") or {}).get("level"))
          == "3", "QA抽奖 / 1 / 7 / 3", r.brief())
    r = c.admin("create_lottery", {"roomId": w.room, "title": "", "lotteryMethod": 9})
    check("admin create_lottery with bad fields is refused", refused(r), "a refusal", r.brief())


def seq_beacon(w):
    q = {"ssid": "", "proj": w.platform, "ch": "", "vid": w.room, "cat": "12", "tid": "", "cid": "abc",
         "ptid": "abc", "pcid": "", "rs": "375x812"}
    r = w.c.get("/track/v4/va.gif", q)
    gif = r.body
    check("beacon: HTTP 200, image/gif, a 1×1 GIF", r.http == 200 and r.headers.get("Content-Type", "").startswith(
        "image/gif") and gif[:6] in (b"GIF89a", b"GIF87a") and struct.unpack("<HH", gif[6:10]) == (1, 1),
        "GIF89a 1×1", {"http": r.http, "type": r.headers.get("Content-Type"), "head": gif[:12]})
    r = w.c.get("/track/v4/va.gif")
    check("beacon without parameters still answers the GIF", r.http == 200 and r.body[:3] == b"GIF", "GIF",
          r.http)
    r = w.c.get("/track/v4/va.gif", {"cid": "x" * 5000, "rs": "'; DROP TABLE events;--"})
    check("beacon with odd values: still a GIF", r.http in (200, 414, 431) and (r.http != 200 or r.body[:3] == b"GIF"),
          "GIF (or URI too long)", r.http)
    stored = beacon_rows(w.svc.data)
    check("the beacon's ten parameters are stored as an event", any(
        "abc" in row and "375x812" in row and "12" in row and w.room in row for row in stored),
        "a row with cid abc, rs 375x812, cat 12, vid", stored[:3])


def beacon_rows(data_dir):
    """Rows of the events table, read through a read-only connection to the live database."""
    import sqlite3
    for name in os.listdir(data_dir):
        if not name.endswith(".db") and not name.endswith(".sqlite"):
            continue
        try:
            db = sqlite3.connect(f"file:{os.path.join(data_dir, name)}?mode=ro", uri=True, timeout=5)
            rows = [tuple(str(v) for v in row) for row in db.execute("SELECT * FROM events")]
            db.close()
            return rows
        except sqlite3.Error:
            continue
    return []


def seq_images(w, T):
    c = w.c
    r = c.api("streamer/get_image_signature", {"streamer_token": T}, w.s(w.streamer))
    check("image signature with the token: status 0", r.status == 0, "status 0", r.brief())
    r = c.api("streamer/get_image_signature", {"streamer_token": "forged"}, w.s(w.streamer))
    check("image signature with a forged token is refused", refused(r), "a refusal", r.brief())
    r = c.api("streamer/get_image_signature", {"streamer_token": T}, w.s(w.watchers[0]))
    check("image signature with the streamer's token but a watcher's session is refused", refused(r), "a refusal",
          r.brief())
    png = png_bytes()

    def upload(token, content, filename="pic.png", ctype="image/png", session=None, field="file"):
        body, ct = multipart(field, filename, content, ctype)
        hdrs = {"Content-Type": ct}
        if session:
            hdrs["Authorization"] = "Session " + session
        q = "?" + urllib.parse.urlencode({"streamer_token": token}) if token is not None else ""
        return c.request("POST", "/api/streamer/upload_image" + q, body, hdrs)
    r = upload(T, png, filename="../../etc/evil name.png", session=w.s(w.streamer))
    url = r.data.get("url") if r.status == 0 and isinstance(r.data, dict) else None
    check("upload a PNG: status 0 with data.url", url is not None, "data.url", r.brief())
    if url:
        u = urllib.parse.urlsplit(url)
        check("uploaded picture's address: generated name under /cdn/img/", u.path.startswith("/cdn/img/") and
              "evil" not in u.path and ".." not in u.path, "/cdn/img/<generated>", url)
        g = c.request("GET", u.path)
        check("the uploaded picture is served back unchanged as image/png", g.http == 200 and g.body == png and
              g.headers.get("Content-Type", "").startswith("image/png"), "same bytes, image/png",
              {"http": g.http, "len": len(g.body), "type": g.headers.get("Content-Type")})
        r2 = upload(T, png, session=w.s(w.streamer))
        check("a second upload gets another address", r2.status == 0 and r2.data.get("url") != url, "different url",
              r2.brief())
    r = upload(T, b"#!/bin/sh\necho not an image\n", filename="x.png", ctype="image/png", session=w.s(w.streamer))
    check("upload of a file that is no image is refused", refused(r), "a refusal", r.brief())
    r = upload("forged", png, session=w.s(w.streamer))
    check("upload with a forged token is refused", refused(r), "a refusal", r.brief())
    r = upload(None, png, session=w.s(w.streamer))
    check("upload without token is refused", refused(r), "a refusal", r.brief())
    r = upload(T, png)
    check("upload without a session is refused", refused(r), "a refusal", r.brief())
    r = upload(T, png, session=w.s(w.streamer), field="other")
    check("upload without a part named file is refused", refused(r), "a refusal", r.brief())
    big = png + b"\0" * (9 * 1024 * 1024)
    r = upload(T, big, session=w.s(w.streamer))
    check("upload over 8 MB is refused", refused(r) or r.http == 413, "413 or a refusal", r.brief())
    g = c.request("GET", "/cdn/img/../../tulva.db")
    check("path traversal on the content network is refused", g.http in (400, 403, 404), "4xx", g.http)
    g = c.request("GET", "/cdn/img/%2e%2e/%2e%2e/tulva.db")
    check("encoded path traversal on the content network is refused", g.http in (400, 403, 404), "4xx", g.http)
    g = c.request("GET", "/cdn/assets/like_image.svg")
    with open(os.path.join(ROOT, "assets", "like_image.svg"), "rb") as f:
        asset = f.read()
    check("--assets files are served under /cdn/assets/", g.http == 200 and g.body == asset, "200, the file",
          {"http": g.http, "len": len(g.body)})
    g = c.request("GET", "/cdn/assets/../README.md")
    check("path traversal under /cdn/assets/ is refused", g.http in (400, 403, 404), "4xx", g.http)


def seq_authorisation(w, T):
    """caller × command: end, modify, reward, delete, save — on streamer1's tag or resource."""
    c = w.c
    T2 = w.token(w.streamer2, w.room2)
    r, rid = w.create(T, riddle_form("QA授权", "山"))
    r = w.publish(T, rid)
    tid = r.data["_id"] if r.status == 0 else None
    r, own = w.create(T, like_form("QA授权资源"))
    callers = [("another streamer", w.streamer2, T2), ("a watcher with the owner's token", w.watchers[0], T),
               ("a watcher with a made-up token", w.watchers[0], "0" * 32), ("nobody", None, T)]
    commands = [
        ("end", "streamer/hy_tag/delete_specific", lambda tok: {"streamer_token": tok, "_id": tid}),
        ("modify", "streamer/hy_tag/modify_specific", lambda tok: {"streamer_token": tok, "_id": tid, "tagStatus": 2}),
        ("reward", "streamer/hy_tag/set_specific_reward",
         lambda tok: {"streamer_token": tok, "_id": tid, "title": "t", "count": 1}),
        ("delete", "streamer/hy_resource/delete_specific", lambda tok: {"streamer_token": tok, "_id": own}),
        ("save", "streamer/hy_resource/post_specific", lambda tok: dict(like_form("QA被改"), streamer_token=tok, _id=own)),
    ]
    for cname, sess, tok in callers:
        for cmd, ep, form in commands:
            r = c.api(ep, form(tok), w.s(sess) if sess else None)
            ok = refused(r) and (sess is not None or r.status == 401)
            check(f"authorisation: {cmd} by {cname} is refused", ok, "a refusal (401 without session)", r.brief())
    v = w.streamer_view(T, tid)
    d = w.resource(T, own).data or {}
    check("after all refusals: tag running, resource unchanged", v.data.get("isDeleted") is False and
          v.data.get("riddleStatus") != 2 and d.get("title") == "QA授权资源", "running, title kept",
          {"tag": v.brief(), "resource": d})
    r = c.api("streamer/hy_tag/modify_specific", {"streamer_token": T, "_id": tid, "tagStatus": 2}, w.s(w.streamer))
    check("authorisation: the owner's modify succeeds", r.status == 0, "0", r.brief())
    r = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "t", "count": 1},
              w.s(w.streamer))
    check("authorisation: the owner's reward succeeds", r.status == 0, "0", r.brief())
    r = w.save(T, dict(like_form("QA授权改"), _id=own))
    check("authorisation: the owner's save succeeds", r.status == 0, "0", r.brief())
    r = c.api("streamer/hy_resource/delete_specific", {"streamer_token": T, "_id": own}, w.s(w.streamer))
    check("authorisation: the owner's delete succeeds", r.status == 0, "0", r.brief())
    r = w.end(T, tid)
    check("authorisation: the owner's end succeeds (or the draw ended it already)", r.status == 0 or refused(r),
          "0", r.brief())
    # streamer2's own tag in its own room runs alongside streamer1's.
    offs = [e for e in w.resources(T2, "4", uid=w.streamer2).data.get("results", []) if e.get("remark") == 2]
    r, mine = w.create(T, like_form("QA并行"))
    r1 = w.publish(T, mine)
    m0 = w.sub.mark()
    r2 = w.publish(T2, offs[0]["_id"], uid=w.streamer2) if offs else None
    check("two rooms run a tag each at the same time", r1.status == 0 and r2 is not None and r2.status == 0,
          "both 0", {"room200": r1.brief(), "room201": r2.brief() if r2 else None})
    if r2 is not None and r2.status == 0:
        m = w.sub.wait(push_of("hy_CreateStreamerTag", r2.data["_id"]), m0, 5)
        check("room 201's push goes to tulva/room/201", m is not None and m["topic"] == f"tulva/room/{w.room2}",
              "tulva/room/201", m)
        r3 = w.end(T, r2.data["_id"])
        check("streamer1 cannot end streamer2's tag", refused(r3), "a refusal", r3.brief())
        w.end(T2, r2.data["_id"], uid=w.streamer2)
    if r1.status == 0:
        w.end(T, r1.data["_id"])


def seq_bad_http(w, T):
    c = w.c
    sess = w.s(w.streamer)
    hdr = {"Content-Type": "application/x-www-form-urlencoded", "Authorization": "Session " + sess}
    r = c.request("POST", "/api/streamer/hy_resource/get_list", b"streamer_token=%zz&t=1", hdr)
    check("malformed percent-encoding: a clear failure", refused(r) or r.http == 400, "400", r.brief())
    r = c.request("POST", "/api/streamer/hy_resource/get_list", json.dumps({"streamer_token": T, "t": "1"}).encode(),
                  dict(hdr, **{"Content-Type": "application/json"}))
    check("a JSON body instead of a form: a clear failure", refused(r) or r.http in (400, 415), "refusal", r.brief())
    # A client that declares a huge body and then waits must still read the 413.
    with socket.create_connection((w.svc.host, w.svc.port), timeout=10) as sock:
        sock.sendall(b"POST /api/streamer/hy_resource/post_specific HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\nAuthorization: Session " +
                     sess.encode() + b"\r\nContent-Length: 12582912\r\n\r\nstreamer_token=")
        try:
            head = sock.recv(200)
        except OSError as e:
            head = repr(e).encode()
    check("a declared 12 MB form gets HTTP 413 before its body is sent", head.startswith(b"HTTP/1.1 413"),
          "HTTP/1.1 413", head[:60])
    big = b"streamer_token=" + T.encode() + b"&t=1&title=" + b"a" * (3 * 1024 * 1024)
    r = c.request("POST", "/api/streamer/hy_resource/post_specific", big, hdr, timeout=60)
    check("a 3 MB form is refused (413)", r.http == 413 or refused(r), "413", {"http": r.http, "body": r.body[:200]})
    body = urllib.parse.urlencode({"streamer_token": T, "t": "1"}).encode()
    conn = http.client.HTTPConnection(w.svc.host, w.svc.port, timeout=10)
    try:
        conn.putrequest("POST", "/api/streamer/hy_resource/get_list")
        conn.putheader("Content-Type", "application/x-www-form-urlencoded")
        conn.putheader("Authorization", "Session " + sess)
        conn.putheader("Transfer-Encoding", "chunked")
        conn.endheaders()
        half = len(body) // 2
        for part in (body[:half], body[half:]):
            conn.send(b"%x\r\n%s\r\n" % (len(part), part))
        conn.send(b"0\r\n\r\n")
        resp = conn.getresponse()
        chunked = Reply(resp.status, dict(resp.getheaders()), resp.read())
    except (OSError, http.client.HTTPException) as e:
        chunked = Reply(0, {}, str(e).encode())
    finally:
        conn.close()
    check("a chunked form body is read like any other", chunked.status == 0, "status 0", chunked.brief())
    r = c.request("POST", "/api/streamer/hy_resource/get_list", body,
                  dict(hdr, **{"Content-Type": "application/x-www-form-urlencoded; charset=UTF-8"}))
    check("a form with a charset parameter is read", r.status == 0, "status 0", r.brief())
    conn = http.client.HTTPConnection(w.svc.host, w.svc.port, timeout=10)
    try:
        statuses = []
        for _ in range(3):
            conn.request("POST", "/api/streamer/hy_resource/get_list", body, hdr)
            resp = conn.getresponse()
            statuses.append(json.loads(resp.read()).get("status"))
    except (OSError, http.client.HTTPException, ValueError) as e:
        statuses.append(repr(e))
    finally:
        conn.close()
    check("three requests on one kept-alive connection", statuses == [0, 0, 0], "[0, 0, 0]", statuses)
    r = w.save(T, dict(vote_form("QA长"), title="长" * 20000))
    check("a 20000-character title is refused", refused(r), "a refusal", r.brief())
    r = w.resources(T, "1")
    check("the service still answers after the big bodies", r.status == 0, "status 0", r.brief())
    r = c.request("GET", "/api/streamer/hy_resource/get_list")
    check("GET of a POST endpoint: a clear failure", r.http in (404, 405) or refused(r), "4xx", r.brief())
    r = c.api("streamer/hy_resource/get_list", {"streamer_token": T, "t": ["1", "3"]}, sess)
    check("a list where a number belongs: refused", refused(r), "a refusal", r.brief())
    r = c.api("streamer/hy_tag/post_specific", {"streamer_token": T}, sess)
    check("publish without ads: refused", refused(r) and r.status not in (500, 501), "a 4xx refusal", r.brief())
    r = c.api("streamer/hy_tag/post_specific", {"streamer_token": T, "ads": "000000000000000000000000"}, sess)
    check("publish of an unknown resource: refused", refused(r), "a refusal", r.brief())
    r = c.api("streamer/hy_tag/delete_specific", {"streamer_token": T, "_id": "' OR 1=1 --"}, sess)
    check("end with an injection id: refused", refused(r), "a refusal", r.brief())
    r = c.api("streamer/hy_tag/get_specific", {"streamer_token": T}, sess)
    check("streamer's view without _id: refused", refused(r), "a refusal", r.brief())


def seq_broker_outage(w, T, workdir):
    """The broker goes away and comes back: HTTP keeps working, QoS 1 pushes are not lost."""
    r, lid = w.create(T, like_form("QA断线"))
    r2, vid = w.create(T, vote_form("QA断线票"))
    port = w.broker.port
    # A broker that keeps sessions across its restart, and a subscriber with a durable session.
    w.sub.stop()
    w.broker.stop()
    w.broker = Broker(workdir, port, persist=True)
    w.sub = Subscriber(port, durable_id="qa-durable")
    r = w.publish(T, lid)
    if r.status != 0:
        check("publish a like for the outage", False, "status 0", r.brief())
        return
    tid = r.data["_id"]
    got = None
    deadline = time.time() + 25
    m0 = w.sub.mark()
    while time.time() < deadline and not got:
        w.participate(w.watchers[1], tid, count=1)
        got = w.sub.wait(push_of("hy_SyncTagData", tid), m0, 1.0)
    check("the service reconnects to a restarted broker and pushes again", got is not None,
          "a sync push within 25 s", None)
    w.sub.stop()
    w.broker.stop()
    t0 = time.time()
    r = w.participate(w.watchers[0], tid, count=4)
    dt = time.time() - t0
    check("with the broker gone, HTTP still answers promptly", r.status == 0 and dt < 3, "status 0 within 3 s",
          {"reply": r.brief(), "seconds": round(dt, 2)})
    ended = w.end(T, tid)
    started = w.publish(T, vid)
    check("ending and publishing work while the broker is away", ended.status == 0 and started.status == 0,
          "both status 0", {"end": ended.brief(), "publish": started.brief()})
    time.sleep(1.0)
    w.broker = Broker(workdir, port, persist=True)
    w.sub = Subscriber(port, durable_id="qa-durable")
    removed = w.sub.wait(push_of("hy_RemoveStreamerTag", tid), 0, 25)
    check("the remove push sent while the broker was away arrives after it returns (QoS 1)", removed is not None,
          "hy_RemoveStreamerTag for the like within 25 s", [x["payload"].get("type") if isinstance(x["payload"], dict)
                                                           else x["payload"] for x in w.sub.since(0)][-5:])
    vtid = started.data["_id"] if started.status == 0 else None
    created = w.sub.wait(push_of("hy_CreateStreamerTag", vtid), 0, 5) if vtid else None
    check("the create push sent while the broker was away arrives after it returns (QoS 1)", created is not None,
          "hy_CreateStreamerTag for the vote", None)
    if vtid:
        w.end(T, vtid)


def seq_broker_late(binary, workdir):
    """A service started before its broker: it serves at once, connects later, and sends what it queued."""
    broker = Broker(workdir, persist=True)
    port = broker.port
    sub = Subscriber(port, durable_id="qa-late")
    sub.stop()
    broker.stop()
    svc = Service(binary, workdir, port, name="svc-late")
    try:
        w = World(svc, None)
        T = w.token(w.streamer, w.room)
        r, lid = w.create(T, like_form("QA晚到"))
        pub = w.publish(T, lid)
        check("without a broker the service starts and publishes", pub.status == 0, "status 0", pub.brief())
        broker = Broker(workdir, port, persist=True)
        sub = Subscriber(port, durable_id="qa-late")
        tid = pub.data["_id"] if pub.status == 0 else None
        m = sub.wait(push_of("hy_CreateStreamerTag", tid), 0, 25) if tid else None
        check("the create push made before the broker was up arrives once it is (QoS 1)", m is not None,
              "hy_CreateStreamerTag within 25 s", [x["payload"] for x in sub.since(0)][-3:])
    finally:
        sub.stop()
        svc.stop()
        broker.stop()


def seq_fairness(w, T, rounds=60):
    """One lucky watcher among three right guessers, drawn many times: each wins about a third."""
    c = w.c
    r, rid = w.create(T, riddle_form("QA公平", "一"))
    wins = {u: 0 for u in w.watchers[:3]}
    nick_of = {}
    for u in wins:
        info = w.watcher_info(u)
        nick_of[info.data.get("nickname")] = u
    errors = []
    for _ in range(rounds):
        p = w.publish(T, rid)
        if p.status != 0:
            errors.append(p.brief())
            break
        tid = p.data["_id"]
        for u in wins:
            w.participate(u, tid, userAnswer="一")
        c.api("streamer/hy_tag/modify_specific", {"streamer_token": T, "_id": tid, "tagStatus": 2}, w.s(w.streamer))
        d = c.api("streamer/hy_tag/set_specific_reward", {"streamer_token": T, "_id": tid, "title": "奖", "count": 1},
                  w.s(w.streamer))
        if d.status != 0 or not isinstance(d.data, list) or len(d.data) != 1:
            errors.append(d.brief())
            break
        wins[nick_of.get(d.data[0].get("nickname"), "?")] = wins.get(nick_of.get(d.data[0].get("nickname"), "?"), 0) + 1
        w.end(T, tid)
    # Mean 20, standard deviation 3.65: 6..34 is almost four deviations either side.
    check(f"fair draw: each of 3 right guessers wins 6..34 of {rounds} single draws",
          not errors and sorted(wins) == sorted(w.watchers[:3]) and all(6 <= n <= 34 for n in wins.values()),
          "each between 6 and 34", {"wins": wins, "errors": errors[:2]})


def seq_crash(binary, workdir):
    """SIGKILL under load, restart on the same data: every acknowledged like and vote is there, once."""
    svc = Service(binary, workdir, None, name="svc-crash")
    data = svc.data
    w = World(svc, None)
    T = w.token(w.streamer, w.room)
    T2 = w.token(w.streamer2, w.room2)
    users = []
    for i in range(24):
        uid = f"qa_c{i:02d}"
        if w.c.admin("add_watcher", {"uid": uid, "nickname": f"崩{i}", "balance": 0, "platformLevel": 1,
                                     "fanLevel": 1, "follows": w.streamer}).status == 0:
            users.append(uid)
            w.s(uid)
    r, lid = w.create(T, like_form("QA崩溃赞"))
    like = w.publish(T, lid)
    votes = [e["_id"] for e in w.resources(T2, "1", uid=w.streamer2).data.get("results", [])
             if e.get("remark") == 2 and (w.resource(T2, e["_id"], uid=w.streamer2).data or {}).get(
                 "participatePrice", 1) == 0]
    vote = w.publish(T2, votes[0], uid=w.streamer2) if votes else None
    if like.status != 0 or vote is None or vote.status != 0:
        check("crash: a like and a free vote running", False, "both published",
              {"like": like.brief(), "vote": vote.brief() if vote else None})
        svc.stop()
        return
    like_id, vote_id = like.data["_id"], vote.data["_id"]
    w.official_votes = len([e for e in w.resources(T, "1").data.get("results", []) if e.get("remark") == 2])
    acked_likes = [0]
    acked_votes = []
    lock = threading.Lock()
    stop = threading.Event()

    def liker(uid):
        n = 0
        while not stop.is_set() and n < 2000:
            n += 1
            r = w.participate(uid, like_id, count=1)
            if r.status == 0:
                with lock:
                    acked_likes[0] += 1
            elif r.http == 0:
                return

    def voter(uid):
        r = w.participate(uid, vote_id, room=w.room2, optionIdx=0)
        if r.status == 0:
            with lock:
                acked_votes.append(uid)
    ths = [threading.Thread(target=liker, args=(u,)) for u in users[:8]]
    [t.start() for t in ths]
    time.sleep(0.5)
    vts = [threading.Thread(target=voter, args=(u,)) for u in users[8:]]
    [t.start() for t in vts]
    time.sleep(0.3)
    svc.proc.stop(signal.SIGKILL)
    stop.set()
    [t.join(timeout=30) for t in ths + vts]
    svc2 = Service(binary, workdir, None, name="svc-crash2", data=data)
    try:
        w2 = World(svc2, None)
        T = w2.token(w2.streamer, w2.room)
        offs = [e for e in w2.resources(T, "1").data.get("results", []) if e.get("remark") == 2]
        check("restart with --seed demo on a filled database adds no second seed",
              len(offs) == w.official_votes and svc2.seed.get("seeded") is not True,
              f"{w.official_votes} official votes, seeded not true", {"official": len(offs), "seed": svc2.seed})
        T2 = w2.token(w2.streamer2, w2.room2)
        lv = w2.streamer_view(T, like_id)
        count = lv.data.get("count") if lv.status == 0 else None
        check("crash: every acknowledged like is there, none twice", count is not None and
              acked_likes[0] <= count <= acked_likes[0] + 8, f"{acked_likes[0]} ≤ count ≤ {acked_likes[0] + 8}",
              {"count": count, "acked": acked_likes[0]})
        vv = w2.streamer_view(T2, vote_id, uid=w2.streamer2)
        total = sum(o.get("count", 0) for o in vv.data.get("options", [])) if vv.status == 0 else None
        check("crash: every acknowledged vote is there", total is not None and len(acked_votes) <= total <= 16,
              f"{len(acked_votes)} ≤ votes ≤ 16", {"votes": total, "acked": len(acked_votes)})
        again = [w2.participate(u, vote_id, room=w2.room2, optionIdx=1) for u in acked_votes[:5]]
        check("crash: an acknowledged voter cannot vote again after the restart", all(refused(x) for x in again),
              "refusals", [x.brief() for x in again])
        check("crash: the restarted service reports no sanitizer error", not svc2.sanitizer_reports(), "none",
              svc2.sanitizer_reports()[:3])
    finally:
        svc2.stop()


# ---------------------------------------------------------------- main


def main():
    global VERBOSE
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--service", default=os.path.join(ROOT, "build/qa3/service/tulva-service"))
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    VERBOSE = args.verbose
    binary = os.path.abspath(args.service)
    for tool in ("mosquitto", "mosquitto_sub", "mosquitto_pub"):
        if not shutil.which(tool):
            # Nothing was checked: report a skip (ctest's SKIP_RETURN_CODE), not a pass.
            print(f"SKIP: {tool} not found (packages mosquitto and mosquitto-clients)")
            return 77
    if not os.access(binary, os.X_OK):
        print(f"FAIL setup: {binary} is not an executable service binary")
        return 2
    workdir = tempfile.mkdtemp(prefix="tulva-qa-")
    use_broker_access(workdir)
    started = time.time()
    broker = svc = sub = w = None
    try:
        broker = Broker(workdir)
        svc = Service(binary, workdir, broker.port)
        sub = Subscriber(broker.port)
        w = World(svc, sub)
        w.broker = broker
        w.extra_watchers = []
        for i in range(1, 61):
            uid = f"qa_w{i:02d}"
            r = w.c.admin("add_watcher", {"uid": uid, "nickname": f"观众{i:02d}", "balance": 100,
                                          "platformLevel": 5, "fanLevel": 3, "follows": w.streamer})
            if r.status != 0:
                check(f"admin add_watcher {uid}", False, "status 0", r.brief())
                break
            w.extra_watchers.append(uid)
        seq_identity(w)
        seq_config(w)
        T = w.token(w.streamer, w.room)
        seq_watcher_info(w)
        official, first_vote = seq_resources(w, T)
        w.vote_for_history = first_vote
        seq_publish_race(w, T)
        vote_tag = seq_vote(w, T, official)
        seq_riddle(w, T)
        seq_riddle_draw_all(w, T)
        seq_riddle_fifty(w, T)
        seq_paid_riddle(w, T)
        seq_like(w, T, official)
        if vote_tag:
            seq_history(w, T, vote_tag)
        seq_lottery(w, T)
        seq_beacon(w)
        seq_images(w, T)
        seq_authorisation(w, T)
        seq_bad_http(w, T)
        seq_fairness(w, T)
        seq_broker_outage(w, T, workdir)
        broker, sub = w.broker, w.sub
        check("the service is still running at the end", svc.alive(), "alive", svc.proc.proc.poll())
        log = "\n".join(svc.proc.all_lines)
        secrets = [s for s in list(w.sessions.values()) + w.issued + [ADMIN_KEY] if s in log]
        def request_line(line):
            try:
                entry = json.loads(line)
            except ValueError:
                return None
            keys = {"time", "request_id", "method", "route", "path", "http_status", "status", "duration_ms"}
            return entry if isinstance(entry, dict) and keys <= entry.keys() else None
        lines = [e for e in map(request_line, svc.proc.all_lines) if e]
        check("one JSON log line per request: time, id, method, route, path, statuses, duration",
              len(lines) >= w.c.answered - 5 and not any("?" in e["path"] for e in lines),
              f"at least {w.c.answered - 5} lines, none with a query",
              {"lines": len(lines), "requests": w.c.answered, "sample": lines[:2]})
        check("the log holds no session, token or admin key", not secrets, "none", secrets[:2])
        svc.stop()
        reports = svc.sanitizer_reports()
        check("no sanitizer report from the main service", not reports, "none", reports[:5])
        seq_review(binary, workdir)
        seq_crash(binary, workdir)
        seq_no_dev(binary, workdir)
        seq_auto_approve(binary, workdir)
        seq_startup(binary, workdir)
        seq_broker_late(binary, workdir)
    except Exception as e:  # a crashed sequence is a failure, not a silent stop
        import traceback
        traceback.print_exc()
        check("sequences ran to the end", False, "no exception", repr(e))
    finally:
        # The outage sequence swaps the broker and the subscriber: stop the ones in use too.
        extra = (getattr(w, "sub", None), getattr(w, "broker", None)) if w is not None else ()
        for p in (sub, svc, broker) + extra:
            if p is not None:
                try:
                    p.stop()
                except Exception:
                    pass
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    print(f"run time {time.time() - started:.1f} s")
    if FAILURES:
        print("failed: " + "; ".join(FAILURES))
    print(f"{PASSED} passed, {FAILED} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
