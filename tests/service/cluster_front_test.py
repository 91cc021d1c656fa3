#!/usr/bin/env python3
"""The cluster's front as a client meets it (scripts/cluster.sh with one
node): admin commands are refused there, even with the right key, while the
node itself still takes them from its own host; the front passes the
plug-in's requests on, also over HTTPS; the front and the broker present a
certificate that checks against the run's authority, and a client that
trusts another authority refuses them.

Usage: cluster_front_test.py --build BUILD-DIR
Exits 77 (skipped) when PostgreSQL or haproxy is not installed.
"""

import argparse
import http.client
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PG_BIN = os.environ.get("TULVA_POSTGRES_BIN", "/usr/lib/postgresql/15/bin")


def request(port, method, path, body=b"", headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request(method, path, body=body, headers=headers or {})
    response = connection.getresponse()
    return response.status, response.read()


def tls_handshake(port, context):
    """None when a TLS session with certificate and name checks is made, else why not."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1"):
                return None
    except (ssl.SSLError, OSError) as error:
        return error


def other_authority(directory):
    """A certificate authority the cluster's certificates are not signed by."""
    key, cert = os.path.join(directory, "other.key"), os.path.join(directory, "other.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=another authority",
                    "-days", "1", "-keyout", key, "-out", cert], check=True,
                   capture_output=True)
    return cert


def start_cluster(build):
    env = dict(os.environ, TULVA_BUILD_DIR=build)
    cluster = subprocess.Popen([os.path.join(ROOT, "scripts", "cluster.sh"), "--nodes", "1",
                                "--port", "0", "--tls-port", "0", "--no-seed"], stdout=subprocess.PIPE, text=True,
                               env=env, start_new_session=True)
    found = {}
    deadline = time.time() + 90
    for line in cluster.stdout:
        match = re.match(r"tulva-cluster (\S+) (.*)", line.strip())
        if match:
            found[match.group(1)] = match.group(2)
        if "admin-key-file" in found or time.time() > deadline:
            break
    return cluster, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    if not os.access(os.path.join(PG_BIN, "initdb"), os.X_OK) or not (
            shutil.which("haproxy") or os.access("/usr/sbin/haproxy", os.X_OK)):
        print("skipped: PostgreSQL or haproxy is not installed")
        return 77
    cluster, found = start_cluster(args.build)
    failures = []

    def check(what, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + what + ("" if ok else ": %s" % (detail,)))
        if not ok:
            failures.append(what)

    try:
        if "admin-key-file" not in found:
            check("the cluster starts", False, found)
            return 1
        front = int(found["front"].rsplit(":", 1)[1])
        node = int(found["nodes"].split()[0])
        with open(found["admin-key-file"]) as key_file:
            key = key_file.read().strip()
        admin = {"X-Admin-Key": key, "Content-Type": "application/x-www-form-urlencoded"}
        for path in ("/admin/stats", "/admin/topup", "/admin", "http://x/admin/stats"):
            status, body = request(front, "POST", path, b"uid=u&amount=1", admin)
            check("the front refuses %s with the key" % path, status == 403, (status, body[:80]))
        status, body = request(node, "POST", "/admin/stats", b"", admin)
        check("the node takes an admin command from its host", status == 200 and
              b'"status":0' in body, (status, body[:80]))
        status, body = request(front, "POST", "/api/v2/get_watcher_info",
                               b"platformId=100&roomId=200",
                               {"Content-Type": "application/x-www-form-urlencoded"})
        # No room without the demo data: an envelope's refusal, from the node.
        check("the front passes the plug-in's requests on", status == 200 and
              b'"msg":"no such room"' in body, (status, body[:80]))

        trusting = ssl.create_default_context(cafile=found["ca-file"])
        tls_front = int(found["front-tls"].rsplit(":", 1)[1])
        secure = http.client.HTTPSConnection("127.0.0.1", tls_front, timeout=10, context=trusting)
        secure.request("POST", "/api/v2/get_watcher_info", body=b"platformId=100&roomId=200",
                       headers={"Content-Type": "application/x-www-form-urlencoded"})
        reply = secure.getresponse()
        body = reply.read()
        check("the front answers over HTTPS with its certificate checked",
              reply.status == 200 and b'"msg":"no such room"' in body, (reply.status, body[:80]))
        tls_broker = int(found["broker-tls"].rsplit(":", 1)[1])
        problem = tls_handshake(tls_broker, trusting)
        check("the broker's TLS listener presents a certificate that checks", problem is None,
              problem)
        with tempfile.TemporaryDirectory(prefix="tulva-other-ca-") as directory:
            distrusting = ssl.create_default_context(cafile=other_authority(directory))
            for name, port in (("front", tls_front), ("broker", tls_broker)):
                problem = tls_handshake(port, distrusting)
                check("a client trusting another authority refuses the %s" % name,
                      isinstance(problem, ssl.SSLCertVerificationError), problem)
    finally:
        os.killpg(cluster.pid, signal.SIGINT)
        try:
            cluster.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(cluster.pid, signal.SIGKILL)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
