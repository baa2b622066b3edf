#!/usr/bin/python3
"""A fake of the zelm management service for tests.

HTTPS on 127.0.0.1 (a free port, printed as "PORT <n>" on standard output), one POST per call
on the path "/" with the query "Action=<name>&Version=2025-01-01" and a bare Thrift body. Every
request's HMAC-SHA256 signature is recomputed here and checked; a bad one gets 403 with a JSON
error document. Answers come from a per-action script of replies; fault rules applied before
the script inject overload answers, error documents, delays and dropped connections. Every
request is recorded in a log.

Admin endpoints (same port, no signature):
  POST   /__admin/script  {"action": A, "replies": [reply...], "default": reply}
  DELETE /__admin/script
  POST   /__admin/faults  {"action": A or "*", "skip": n, "count": n (-1: always), reply fields}
  DELETE /__admin/faults
  GET    /__admin/log     {"entries": [...]}
  DELETE /__admin/log
  POST   /__admin/keys    {"ak": .., "sk": .., "token": ..}
A reply is {"status": n, "body_hex": ".."} or {"status": n, "json_error": {"CodeN": n,
"Message": ".."}}, with optional "delay_ms", "drop" (close without answering) and "truncate"
(announce more body than is sent, then close).

The server ends when its standard input closes or after --max-lifetime seconds.
"""

import argparse
import hashlib
import hmac
import http.server
import json
import os
import re
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

ACTIONS = ("Ping", "CheckoutTask", "CheckoutOperation")
VERSION = "2025-01-01"
REQUIRED_SIGNED = {"content-type", "host", "x-content-sha256", "x-date"}
AUTH_RE = re.compile(
    r"HMAC-SHA256 Credential=([^/]+)/([0-9]{8})/([^/]+)/([^/]+)/request, "
    r"SignedHeaders=([a-z0-9;\-]+), Signature=([0-9a-f]{64})")


class State:
    def __init__(self, region, service):
        self.lock = threading.Lock()
        self.region = region
        self.service = service
        self.keys = {}          # ak -> (sk, token)
        self.replies = {a: [] for a in ACTIONS}
        self.defaults = {}
        self.faults = []
        self.next_fault_id = 1
        self.log = []
        self.request_id = 0


STATE = None


def error_document(action, code_n, code, message):
    STATE.request_id += 1
    return json.dumps({"ResponseMetadata": {
        "RequestId": "fake-%d" % STATE.request_id, "Action": action, "Version": VERSION,
        "Service": STATE.service, "Region": STATE.region,
        "Error": {"CodeN": code_n, "Code": code, "Message": message}}}).encode()


def canonical_uri(path):
    segments = urllib.parse.unquote(path).split("/")
    return "/".join(urllib.parse.quote(s, safe="-_.~") for s in segments)


def canonical_query(query):
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    pairs.sort(key=lambda kv: kv[0])  # stable: the values of one key keep their order
    return urllib.parse.urlencode(pairs, quote_via=urllib.parse.quote_plus).replace("+", "%20")


def signed_host(value):
    parts = value.split(":")
    if len(parts) > 1 and parts[1] in ("80", "443"):
        return parts[0]
    return value


def hmac_sha256(key, msg):
    return hmac.new(key, msg.encode(), hashlib.sha256).digest()


def check_signature(method, path, query, headers, body):
    """None when the request is signed correctly, else the reason."""
    auth = headers.get("Authorization")
    if not auth:
        return "missing Authorization"
    m = AUTH_RE.fullmatch(auth)
    if not m:
        return "malformed Authorization"
    ak, date, region, service, signed, signature = m.groups()
    with STATE.lock:
        key = STATE.keys.get(ak)
    if key is None:
        return "unknown access key"
    sk, token = key
    if region != STATE.region or service != STATE.service:
        return "wrong credential scope %s/%s" % (region, service)
    xdate = headers.get("X-Date", "")
    if not re.fullmatch(r"[0-9]{8}T[0-9]{6}Z", xdate) or not xdate.startswith(date):
        return "bad X-Date"
    names = signed.split(";")
    if names != sorted(names) or not REQUIRED_SIGNED.issubset(names):
        return "bad SignedHeaders"
    body_hash = hashlib.sha256(body).hexdigest()
    if headers.get("X-Content-Sha256") != body_hash:
        return "body hash mismatch"
    if token and headers.get("X-Security-Token") != token:
        return "bad security token"
    lines = []
    for name in names:
        value = (headers.get(name) or "").strip()
        if name == "host":
            value = signed_host(value)
        lines.append("%s:%s\n" % (name, value))
    canonical = "\n".join([method, canonical_uri(path or "/"), canonical_query(query),
                           "".join(lines), signed, body_hash])
    scope = "%s/%s/%s/request" % (date, region, service)
    to_sign = "\n".join(["HMAC-SHA256", xdate, scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    k = sk.encode()
    for part in (date, region, service, "request"):
        k = hmac_sha256(k, part)
    want = hmac.new(k, to_sign.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, signature):
        return "signature mismatch"
    return None


def take_fault(action):
    with STATE.lock:
        for rule in STATE.faults:
            if rule.get("action", "*") not in ("*", action):
                continue
            if rule.get("skip", 0) > 0:
                rule["skip"] -= 1
                continue
            count = rule.get("count", 1)
            if count == 0:
                continue
            if count > 0:
                rule["count"] = count - 1
            return dict(rule)
    return None


def take_reply(action):
    with STATE.lock:
        queue = STATE.replies[action]
        if queue:
            return queue.pop(0)
        return STATE.defaults.get(action)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-zelm"

    def log_message(self, fmt, *args):
        pass

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def send(self, status, body, content_type="application/x-thrift", truncate=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) + (16 if truncate else 0)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        if truncate:
            self.close_connection = True

    def send_json(self, status, doc):
        self.send(status, json.dumps(doc).encode(), "application/json")

    # --- admin -------------------------------------------------------------------------------

    def admin(self, method, path):
        body = self.read_body()
        doc = json.loads(body) if body else None
        with STATE.lock:
            if path == "/__admin/script" and method == "POST":
                action = doc["action"]
                STATE.replies[action].extend(doc.get("replies", []))
                if "default" in doc:
                    STATE.defaults[action] = doc["default"]
                return self.send_json(200, {})
            if path == "/__admin/script" and method == "DELETE":
                STATE.replies = {a: [] for a in ACTIONS}
                STATE.defaults = {}
                return self.send_json(200, {})
            if path == "/__admin/faults" and method == "POST":
                rule = dict(doc)
                rule["id"] = STATE.next_fault_id
                STATE.next_fault_id += 1
                STATE.faults.append(rule)
                return self.send_json(200, {"id": rule["id"]})
            if path == "/__admin/faults" and method == "DELETE":
                STATE.faults = []
                return self.send_json(200, {})
            if path == "/__admin/log" and method == "GET":
                return self.send_json(200, {"entries": STATE.log})
            if path == "/__admin/log" and method == "DELETE":
                STATE.log = []
                return self.send_json(200, {})
            if path == "/__admin/keys" and method == "POST":
                STATE.keys[doc["ak"]] = (doc["sk"], doc.get("token", ""))
                return self.send_json(200, {})
        self.send_json(404, {"error": "no such admin endpoint"})

    # --- the service ---------------------------------------------------------------------------

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/__admin/"):
            return self.admin(self.command, url.path)
        body = self.read_body()
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        action = (query.get("Action") or [""])[0]
        entry = {
            "t": time.monotonic(), "method": self.command, "path": url.path, "query": url.query,
            "action": action, "version": (query.get("Version") or [""])[0],
            "headers": [[k, v] for k, v in self.headers.items()], "body_hex": body.hex(),
        }
        status, answer, ctype, reply = self.decide(entry, url, body, action)
        entry["status"] = status
        with STATE.lock:
            STATE.log.append(entry)
        if reply and reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000.0)
        if reply and reply.get("drop"):
            self.close_connection = True
            return
        self.send(status, answer, ctype, bool(reply and reply.get("truncate")))

    def decide(self, entry, url, body, action):
        """The status, body and content type of the answer, and the reply record it came from."""
        if self.command != "POST":
            entry["signature"] = "not checked"
            return 405, error_document(action, 100001, "MethodNotAllowed", "only POST"), \
                "application/json", None
        if url.path != "/":
            entry["signature"] = "not checked"
            return 404, error_document(action, 100002, "NotFound", "no such path"), \
                "application/json", None
        problem = check_signature(self.command, url.path, url.query, self.headers, body)
        entry["signature"] = problem or "ok"
        if problem:
            return 403, error_document(action, 100009, "SignatureDoesNotMatch", problem), \
                "application/json", None
        want_query = "Action=%s&Version=%s" % (action, VERSION)
        if action not in ACTIONS or url.query != want_query:
            return 400, error_document(action, 100004, "InvalidParameter", "bad query " + url.query), \
                "application/json", None
        if self.headers.get("Content-Type") != "application/x-thrift":
            return 400, error_document(action, 100004, "InvalidParameter", "bad content type"), \
                "application/json", None
        reply = take_fault(action) or take_reply(action)
        if reply is None:
            return 501, error_document(action, 100005, "NotScripted", "no reply scripted"), \
                "application/json", None
        status = reply.get("status", 200)
        if "json_error" in reply:
            err = reply["json_error"]
            return status, error_document(action, err.get("CodeN", 0), err.get("Code", ""),
                                          err.get("Message", "")), "application/json", reply
        return status, bytes.fromhex(reply.get("body_hex", "")), "application/x-thrift", reply

    do_POST = handle_any
    do_GET = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global STATE
    p = argparse.ArgumentParser()
    p.add_argument("--tls-cert", required=True)
    p.add_argument("--tls-key", required=True)
    p.add_argument("--region", default="cn-test-1")
    p.add_argument("--service", default="zelm")
    p.add_argument("--key", action="append", default=[], help="ak:sk or ak:sk:token")
    p.add_argument("--max-lifetime", type=float, default=300)
    args = p.parse_args()
    STATE = State(args.region, args.service)
    for k in args.key:
        parts = k.split(":")
        STATE.keys[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")

    httpd = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.tls_cert, args.tls_key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)

    def stop_on_stdin_eof():
        try:
            sys.stdin.read()
        finally:
            os._exit(0)

    threading.Thread(target=stop_on_stdin_eof, daemon=True).start()
    threading.Timer(args.max_lifetime, lambda: os._exit(0)).start()
    print("PORT %d" % httpd.server_address[1], flush=True)
    httpd.serve_forever()


if __name__ == "__main__":
    main()
