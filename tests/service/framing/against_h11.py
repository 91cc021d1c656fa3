#!/usr/bin/env python3
"""The service's request reader against h11, another HTTP/1.1 parser, over
byte streams a client may send: for each, both must find the same requests
(method, target, body, whether the connection stays) and end the same way
(waiting for more, closed, or refused with the same status), whole and cut
in two at every boundary. Where the service refuses by its own policy what
framing alone allows (a POST without a length, a body beyond its limit), the
case says so and the two must agree on everything before it.

Usage: against_h11.py --framing PATH-TO-tulva-http-framing
"""

import argparse
import json
import subprocess
import sys

try:
    import h11
except ImportError:
    sys.exit("python3-h11 is missing (./tulva setup installs it)")

HEAD_LIMIT = 8 * 1024
BODY_LIMIT = 64  # the framing tool is run with a form's limit; see the 413 case


def post(body, fields=b""):
    return (b"POST /api/x HTTP/1.1\r\nHost: h\r\n" + fields +
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


# name, bytes, and where the two parsers may rightly differ, why:
#   policy: the service refuses with this status what h11 accepts, and the two
#           agree on every request before it;
#   h11_bytes: what h11 is given instead, where h11 leaves out what HTTP asks
#           of a server;
#   h11_status: the status h11 refuses with, where HTTP names another;
#   h11_whole_only: h11 holds to its limit only on data still incomplete, so
#           it is compared on the stream given whole.
CASES = [
    ("a GET and a HEAD kept alive", b"GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
     b"HEAD /b HTTP/1.1\r\nHost: h\r\n\r\n", {}),
    ("pipelined posts", post(b"a=1") + post(b"b=2"), {}),
    ("a request asking to close, then more", b"GET /a HTTP/1.1\r\nHost: h\r\n"
     b"Connection: close\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n", {}),
    ("HTTP/1.0 without Host closes", b"GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.0\r\n\r\n", {}),
    ("HTTP/1.0 asking to keep alive closes", b"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
     {}),
    ("an unfinished head", b"GET /a HTTP/1.1\r\nHost: h\r\nX-A: 1", {}),
    ("an unfinished body", post(b"0123456789")[:-4], {}),
    # HTTP asks a server to ignore an empty line before a request line.
    ("a leading empty line", b"\r\nGET /a HTTP/1.1\r\nHost: h\r\n\r\n",
     {"h11_bytes": b"GET /a HTTP/1.1\r\nHost: h\r\n\r\n"}),
    ("an empty line after a body", post(b"a=1") + b"\r\n" + post(b"b=2"),
     {"h11_bytes": post(b"a=1") + post(b"b=2")}),
    ("an absolute-form target", b"GET http://h:80/a/b?q=1 HTTP/1.1\r\nHost: h\r\n\r\n", {}),
    ("an absolute-form target without a path", b"GET https://h HTTP/1.1\r\nHost: h\r\n\r\n", {}),
    ("chunks with extensions and a trailer",
     b"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"5;n=v\r\nhello\r\n1\r\n \r\n005\r\nworld\r\n0\r\nT: x\r\n\r\nGET /n HTTP/1.1\r\nHost: h\r\n\r\n",
     {}),
    ("equal lengths in a list", b"POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 3\r\n\r\nabc",
     {}),
    ("a folded field", b"GET /a HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n", {}),
    ("no Host in HTTP/1.1", b"GET /a HTTP/1.1\r\nX: 1\r\n\r\n", {}),
    ("Host twice", b"GET /a HTTP/1.1\r\nHost: h\r\nHost: i\r\n\r\n", {}),
    ("a garbage request line", b"GARBAGE\r\n\r\n", {}),
    ("a control byte in the method", b"G\x01T /a HTTP/1.1\r\nHost: h\r\n\r\n", {}),
    ("a space before the colon", b"GET /a HTTP/1.1\r\nHost: h\r\nX-A : 1\r\n\r\n", {}),
    ("a field without a colon", b"GET /a HTTP/1.1\r\nHost: h\r\nX-A 1\r\n\r\n", {}),
    # HTTP lets a server refuse this, a known way to smuggle a request past a
    # front; h11 reads it by the chunks but keeps the connection, which HTTP
    # forbids.
    ("a length beside chunks", b"POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", {"policy": 400}),
    ("lengths that differ", b"POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n"
     b"Content-Length: 4\r\n\r\nabcd", {}),
    ("a negative length", b"POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", {}),
    # Without chunked last the body's end is unknown: HTTP asks for 400.
    ("a coding other than chunked", b"POST /c HTTP/1.1\r\nHost: h\r\n"
     b"Transfer-Encoding: gzip\r\n\r\nabc", {"h11_status": 501}),
    ("chunked not last", b"POST /c HTTP/1.1\r\nHost: h\r\n"
     b"Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", {"h11_status": 501}),
    ("a chunk size that is not hexadecimal", b"POST /c HTTP/1.1\r\nHost: h\r\n"
     b"Transfer-Encoding: chunked\r\n\r\nzz\r\n", {}),
    ("chunk data longer than its size", b"POST /c HTTP/1.1\r\nHost: h\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n", {}),
    ("a head beyond the limit", b"GET /a HTTP/1.1\r\nHost: h\r\nX-Big: " +
     b"b" * HEAD_LIMIT + b"\r\n\r\n", {"policy": 431, "h11_whole_only": True}),
    ("a version other than 1.0 and 1.1", b"GET /a HTTP/2.0\r\nHost: h\r\n\r\n", {"policy": 505}),
    # Every POST endpoint takes a body, so its length must be said.
    ("a POST without a length", b"GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
     b"POST /c HTTP/1.1\r\nHost: h\r\n\r\n", {"policy": 411}),
    # A body beyond the route's limit is refused before it is read.
    ("a body beyond the limit", post(b"x" * (BODY_LIMIT + 1)), {"policy": 413}),
]


def plain_target(target):
    """The path and query of an origin- or absolute-form target."""
    lower = target.lower()
    for scheme in (b"http://", b"https://"):
        if lower.startswith(scheme):
            rest = target[len(scheme):]
            cut = min([i for i in (rest.find(b"/"), rest.find(b"?")) if i >= 0] or [len(rest)])
            target = rest[cut:]
            if not target.startswith(b"/"):
                target = b"/" + target
    return target[:-1] if target.endswith(b"?") else target


def h11_framing(data, cuts):
    conn = h11.Connection(h11.SERVER, max_incomplete_event_size=HEAD_LIMIT)
    requests, current, reading = [], None, False
    bounds = [0] + list(cuts) + [len(data)]
    for start, end in zip(bounds, bounds[1:]):
        conn.receive_data(data[start:end])
        while True:
            try:
                event = conn.next_event()
            except h11.RemoteProtocolError as error:
                return {"requests": requests, "end": "refused", "status": error.error_status_hint}
            if event is h11.NEED_DATA or event is h11.PAUSED:
                break
            if isinstance(event, h11.Request):
                reading = True
                current = {"method": event.method.decode("latin-1"),
                           "target": plain_target(event.target).decode("latin-1"),
                           "body": b""}
            elif isinstance(event, h11.Data):
                current["body"] += event.data
            elif isinstance(event, h11.EndOfMessage):
                reading = False
                conn.send(h11.Response(status_code=200, headers=[("Content-Length", "0")]))
                conn.send(h11.EndOfMessage())
                current["keepAlive"] = conn.our_state is not h11.MUST_CLOSE
                current["body"] = current["body"].hex()
                requests.append(current)
                if not current["keepAlive"]:
                    return {"requests": requests, "end": "closed"}
                conn.start_next_cycle()
    idle = not reading and not conn.trailing_data[0]
    return {"requests": requests, "end": "idle" if idle else "incomplete"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--framing", required=True)
    args = parser.parse_args()
    lines = "".join(json.dumps({"name": name, "hex": data.hex()}) + "\n"
                    for name, data, _ in CASES)
    run = subprocess.run([args.framing, "--body-limit", str(BODY_LIMIT)], input=lines,
                         capture_output=True, text=True, check=True)
    ours = {}
    for line in run.stdout.splitlines():
        result = json.loads(line)
        ours[result["name"]] = result
    failures = []
    for name, data, differences in CASES:
        mine = ours[name]
        h11_data = differences.get("h11_bytes", data)
        theirs = h11_framing(h11_data, [])
        if mine["cutsThatDiffer"]:
            failures.append("%s: ours differs when cut at %s" % (name, mine["cutsThatDiffer"][:8]))
        if not differences.get("h11_whole_only"):
            differ = [cut for cut in range(1, len(h11_data)) if h11_framing(h11_data, [cut]) != theirs]
            if differ:
                failures.append("%s: h11 differs when cut at %s" % (name, differ[:8]))
        framing = mine["framing"]
        policy = differences.get("policy")
        if policy is not None:
            kept = len(framing["requests"])
            agree = (framing.get("status") == policy and framing["end"] == "refused" and
                     framing["requests"] == theirs["requests"][:kept] and
                     len(theirs["requests"]) > kept)
        elif "h11_status" in differences:
            agree = (framing["end"] == theirs["end"] == "refused" and
                     framing["requests"] == theirs["requests"] and framing["status"] == 400 and
                     theirs["status"] == differences["h11_status"])
        else:
            agree = framing == theirs
        if not agree:
            failures.append("%s:\n  ours %s\n  h11  %s" % (name, json.dumps(framing),
                                                           json.dumps(theirs)))
    for failure in failures:
        print("FAIL", failure)
    print("%d byte streams, each whole and cut at every boundary: %d disagreements" %
          (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
