#!/usr/bin/python3
"""A fake kov object store for tests.

An HTTP/1.1 server on 127.0.0.1 (port 0 by default; it prints "PORT <n>" on standard output once
it listens) that keeps objects in memory, answers in path and virtual-host addressing, verifies
KOV4-HMAC-SHA256 signatures in header and presigned form, answers failures with the store's JSON
error body and headers, and takes fault rules and journal queries on an unsigned admin endpoint
under /__admin/. It ends by itself when standard input closes or after --max-lifetime seconds.

Written on its own from the wire description: it shares no code with the client under test.
"""

import argparse
import base64
import calendar
import hashlib
import hmac
import http.server
import json
import os
import re
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import uuid

import crcmod

# CRC-64/XZ: the reflected ECMA-182 polynomial, as the store reports it in decimal.
CRC64 = crcmod.mkCrcFun(0x142F0E1EBA9EA3693, initCrc=0, rev=True, xorOut=0xFFFFFFFFFFFFFFFF)

ALGORITHM = "KOV4-HMAC-SHA256"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
UNRESERVED = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")
MAX_SKEW = 15 * 60
JOURNAL_CAP = 20000

# Error codes of the store, by error name.
EC = {
    "AccessDenied": "0002-00000001",
    "SignatureDoesNotMatch": "0002-00000003",
    "RequestTimeTooSkewed": "0002-00000004",
    "AuthorizationHeaderMalformed": "0002-00000005",
    "InvalidAccessKeyId": "0002-00000006",
    "InvalidToken": "0002-00000007",
    "ExpiredRequest": "0002-00000008",
    "NoSuchBucket": "0006-00000001",
    "NoSuchKey": "0017-00000003",
    "MethodNotAllowed": "0001-00000405",
    "NotImplemented": "0001-00000501",
    "InvalidRange": "0017-00000010",
    "BadDigest": "0017-00000011",
}


class AuthError(Exception):
    def __init__(self, code, message, status=403):
        super().__init__(message)
        self.code = code
        self.message = message
        self.status = status


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.region = args.region
        self.domain = args.domain.lower()
        self.anonymous = args.anonymous
        self.keys = {}  # ak -> (sk, token or "")
        for spec in args.key or []:
            parts = spec.split(":")
            self.keys[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        self.buckets = {name: {} for name in (args.bucket or [])}
        self.faults = []
        self.next_fault = 1
        self.journal = []
        self.seq = 0
        self.clock_offset = 0.0

    def now(self):
        return time.time() + self.clock_offset


STATE = None


# ---- Signature verification -------------------------------------------------------------------

def uri_encode(raw, encode_slash):
    out = []
    for b in raw:
        if b in UNRESERVED or (b == 0x2F and not encode_slash):
            out.append(chr(b))
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def parse_query(raw_query):
    """Query pairs as bytes, decoded the way a form decoder does ('+' is a blank)."""
    pairs = []
    if not raw_query:
        return pairs
    for part in raw_query.split("&"):
        if part == "":
            continue
        k, _, v = part.partition("=")
        pairs.append((urllib.parse.unquote_to_bytes(k.replace("+", " ")),
                      urllib.parse.unquote_to_bytes(v.replace("+", " "))))
    return pairs


def canonical_query(pairs):
    grouped = {}
    order = []
    for k, v in pairs:
        if k.lower() == b"x-kov-signature":
            continue
        if k not in grouped:
            grouped[k] = []
            order.append(k)
        grouped[k].append(v)
    out = []
    for k in sorted(order):
        for v in grouped[k]:
            out.append(uri_encode(k, True) + "=" + uri_encode(v, True))
    return "&".join(out)


def signing_key(secret, date8, region):
    k = hmac.new(secret.encode(), date8.encode(), hashlib.sha256).digest()
    k = hmac.new(k, region.encode(), hashlib.sha256).digest()
    k = hmac.new(k, b"kov", hashlib.sha256).digest()
    return hmac.new(k, b"request", hashlib.sha256).digest()


def parse_stamp(stamp):
    try:
        return calendar.timegm(time.strptime(stamp, "%Y%m%dT%H%M%SZ"))
    except (ValueError, TypeError):
        raise AuthError("AuthorizationHeaderMalformed", "malformed date %r" % (stamp,), 400)


def header_values(headers, name):
    values = headers.get_all(name) or []
    return ",".join(" ".join(v.split()) for v in values)


def verify_signature(method, raw_path, raw_query, headers, body):
    """Raises AuthError when the request is not properly signed; returns the access key."""
    pairs = parse_query(raw_query)
    q = {}
    for k, v in pairs:
        q.setdefault(k.decode("latin-1"), v.decode("latin-1"))
    auth = headers.get("Authorization")
    now = STATE.now()
    if auth:
        if not auth.startswith(ALGORITHM + " "):
            raise AuthError("AuthorizationHeaderMalformed", "unknown algorithm", 400)
        fields = {}
        for item in auth[len(ALGORITHM) + 1:].split(","):
            name, _, value = item.strip().partition("=")
            fields[name] = value
        if not {"Credential", "SignedHeaders", "Signature"} <= fields.keys():
            raise AuthError("AuthorizationHeaderMalformed", "incomplete authorization", 400)
        credential = fields["Credential"]
        signed = fields["SignedHeaders"].split(";")
        signature = fields["Signature"]
        stamp = headers.get("X-Kov-Date", "")
        when = parse_stamp(stamp)
        if abs(now - when) > MAX_SKEW:
            raise AuthError("RequestTimeTooSkewed", "the difference between the request time and "
                            "the server's time is too large")
        stated = headers.get("X-Kov-Content-Sha256")
        payload = stated or EMPTY_SHA256
        token = headers.get("X-Kov-Security-Token", "")
        if "host" not in signed or "x-kov-date" not in signed:
            raise AuthError("AccessDenied", "host and x-kov-date must be signed")
        for name in headers.keys():
            if name.lower().startswith("x-kov-") and name.lower() not in signed:
                raise AuthError("AccessDenied", "header %s is not signed" % name)
    elif "X-Kov-Signature" in q or "X-Kov-Algorithm" in q:
        if q.get("X-Kov-Algorithm") != ALGORITHM:
            raise AuthError("AuthorizationQueryParametersError", "unknown algorithm", 400)
        credential = q.get("X-Kov-Credential", "")
        signed = q.get("X-Kov-SignedHeaders", "").split(";")
        signature = q.get("X-Kov-Signature", "")
        stamp = q.get("X-Kov-Date", "")
        when = parse_stamp(stamp)
        try:
            expires = int(q.get("X-Kov-Expires", ""))
        except ValueError:
            raise AuthError("AuthorizationQueryParametersError", "bad X-Kov-Expires", 400)
        if when - now > MAX_SKEW:
            raise AuthError("RequestTimeTooSkewed", "request date is in the future")
        if now > when + expires:
            raise AuthError("AccessDenied", "Request has expired")
        stated = headers.get("X-Kov-Content-Sha256")
        payload = stated or "UNSIGNED-PAYLOAD"
        token = q.get("X-Kov-Security-Token", "")
        if "host" not in signed:
            raise AuthError("AccessDenied", "host must be signed")
    else:
        if STATE.anonymous:
            return ""
        raise AuthError("AccessDenied", "Access Denied")

    scope = credential.split("/")
    if len(scope) != 5 or scope[3] != "kov" or scope[4] != "request":
        raise AuthError("AuthorizationHeaderMalformed", "malformed credential scope", 400)
    ak, date8, region = scope[0], scope[1], scope[2]
    if ak not in STATE.keys:
        raise AuthError("InvalidAccessKeyId", "the access key id does not exist")
    if date8 != stamp[:8]:
        raise AuthError("AuthorizationHeaderMalformed", "scope date does not match", 400)
    if region != STATE.region:
        raise AuthError("AuthorizationHeaderMalformed", "wrong region %s" % region, 400)
    secret, want_token = STATE.keys[ak]
    if want_token != token:
        raise AuthError("InvalidToken", "the security token is invalid")
    if signed != sorted(signed) or any(n != n.lower() for n in signed):
        raise AuthError("AccessDenied", "signed headers are not sorted lower-case names")
    # A stated payload digest is checked against the body; without one the body is not signed.
    if stated and re.fullmatch(r"[0-9a-f]{64}", stated) and stated != hashlib.sha256(body).hexdigest():
        raise AuthError("BadDigest", "payload digest does not match", 400)

    lines = [method, uri_encode(urllib.parse.unquote_to_bytes(raw_path) or b"/", False),
             canonical_query(pairs)]
    for name in signed:
        value = headers.get("Host", "") if name == "host" else header_values(headers, name)
        lines.append(name + ":" + value)
    lines += ["", ";".join(signed), payload]
    canonical = "\n".join(lines)
    to_sign = "\n".join([ALGORITHM, stamp, "%s/%s/kov/request" % (date8, region),
                         hashlib.sha256(canonical.encode("latin-1")).hexdigest()])
    want = hmac.new(signing_key(secret, date8, region), to_sign.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, signature):
        err = AuthError("SignatureDoesNotMatch", "The request signature we calculated does not "
                        "match the signature you provided")
        err.canonical = canonical
        raise err
    return ak


# ---- Fault rules ------------------------------------------------------------------------------

def match_fault(method, path, bucket, key):
    with STATE.lock:
        for rule in STATE.faults:
            if rule.get("method") and rule["method"] != method:
                continue
            if rule.get("bucket") and rule["bucket"] != bucket:
                continue
            if rule.get("key") and not re.search(rule["key"], key):
                continue
            if rule.get("path") and not re.search(rule["path"], path):
                continue
            if rule.get("count", -1) == 0:
                continue
            if rule.get("skip", 0) > 0:
                rule["skip"] -= 1
                continue
            if rule.get("count", -1) > 0:
                rule["count"] -= 1
            rule["hits"] = rule.get("hits", 0) + 1
            return dict(rule.get("action", {}))
    return None


# ---- Request handling -------------------------------------------------------------------------

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-kov"
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):  # quiet
        pass

    def do_GET(self):
        self.dispatch()

    do_PUT = do_POST = do_HEAD = do_DELETE = do_PATCH = do_OPTIONS = do_GET

    # -- wire helpers --

    def read_body(self):
        te = self.headers.get("Transfer-Encoding", "")
        if "chunked" in te.lower():
            body = bytearray()
            trailers = []
            while True:
                line = self.rfile.readline(65537)
                if not line:
                    raise ConnectionError("eof in chunked body")
                size = int(line.split(b";")[0].strip(), 16)
                if size == 0:
                    while True:
                        t = self.rfile.readline(65537)
                        if t in (b"\r\n", b"\n", b""):
                            break
                        trailers.append(t.decode("latin-1").rstrip("\r\n"))
                    break
                body += self.rfile.read(size)
                self.rfile.readline()
            return bytes(body), True, trailers
        length = int(self.headers.get("Content-Length", "0") or "0")
        return (self.rfile.read(length) if length > 0 else b""), False, []

    def send_all(self, status, headers, body=b"", head=False, request_id=True):
        reason = http.server.BaseHTTPRequestHandler.responses.get(status, ("Status",))[0]
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        base = [("Server", "fake-kov"),
                ("Date", time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()))]
        if request_id:
            base.append(("X-Kov-Request-Id", uuid.uuid4().hex))
            base.append(("X-Kov-Id-2", base64.b64encode(os.urandom(12)).decode()))
        names = {k.lower() for k, _ in headers}
        if "content-length" not in names:
            base.append(("Content-Length", str(len(body))))
        for k, v in base + list(headers):
            lines.append("%s: %s" % (k, v))
        data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if not head:
            data += body
        self.wfile.write(data)
        self.wfile.flush()

    def send_error_body(self, status, code, message, resource, ec=None, head=False, headers=(),
                        request_id=True):
        ec = EC.get(code, "0001-00000001") if ec is None else ec
        rid = uuid.uuid4().hex
        doc = {"Code": code, "Message": message, "RequestId": rid, "HostId": "fake-kov",
               "Resource": resource, "EC": ec}
        body = b"" if head else json.dumps(doc).encode()
        hdrs = [("Content-Type", "application/json"), ("X-Kov-Ec", ec)] + list(headers)
        if head:
            hdrs.append(("Content-Length", "0"))
        self.send_all(status, hdrs, body, head=head, request_id=request_id)

    def reset_connection(self):
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    # -- dispatch --

    def dispatch(self):
        arrived = time.monotonic()
        raw_path, _, raw_query = self.path.partition("?")
        if raw_path.startswith("/__admin/"):
            return self.admin(raw_path, raw_query)

        host = self.headers.get("Host", "")
        hostname = host.rsplit(":", 1)[0] if not host.startswith("[") else host.split("]")[0][1:]
        hostname = hostname.lower()
        path = urllib.parse.unquote(raw_path)
        suffix = "." + STATE.domain
        if hostname.endswith(suffix) and len(hostname) > len(suffix):
            bucket = hostname[: -len(suffix)]
            key = path[1:]
            style = "virtual"
        else:
            parts = path[1:].split("/", 1)
            bucket = parts[0]
            key = parts[1] if len(parts) > 1 else ""
            style = "path"
        resource = "/" + bucket + ("/" + key if key else "")
        head = self.command == "HEAD"

        entry = {"time": arrived, "method": self.command, "path": raw_path, "query": raw_query,
                 "headers": [[k, v] for k, v in self.headers.items()], "bucket": bucket,
                 "key": key, "style": style, "request_line": self.requestline}
        fault = match_fault(self.command, path, bucket, key)
        if fault and fault.get("no_read_body"):
            self.record(entry, body_len=-1)
            time.sleep(fault.get("stall_ms", 0) / 1000.0)
            self.reset_connection()
            return
        try:
            body, chunked, trailers = self.read_body()
        except (ValueError, ConnectionError):
            self.close_connection = True
            return
        entry.update(chunked=chunked, trailers=trailers)
        self.record(entry, body_len=len(body), body_crc=CRC64(body))

        if fault:
            if fault.get("delay_ms"):
                time.sleep(fault["delay_ms"] / 1000.0)
            if fault.get("close_without_response"):
                self.reset_connection()
                return
            if "status" in fault:
                return self.fault_response(fault, resource, head)

        try:
            verify_signature(self.command, raw_path, raw_query, self.headers, body)
        except AuthError as e:
            entry["auth_error"] = e.code
            if hasattr(e, "canonical"):
                entry["server_canonical"] = e.canonical
            return self.send_error_body(e.status, e.code, e.message, resource, head=head)

        with STATE.lock:
            objects = STATE.buckets.get(bucket)
        if objects is None:
            return self.send_error_body(404, "NoSuchBucket", "The specified bucket does not exist.",
                                        resource, head=head)
        if key == "":
            if self.command == "HEAD":
                return self.send_all(200, [("X-Kov-Bucket-Region", STATE.region)], head=True)
            return self.send_error_body(501, "NotImplemented", "not implemented by the fake",
                                        resource, head=head)
        if self.command == "PUT":
            return self.put_object(objects, key, body, fault or {})
        if self.command in ("GET", "HEAD"):
            return self.get_object(objects, key, resource, head, fault or {})
        if self.command == "DELETE":
            with STATE.lock:
                objects.pop(key, None)
            return self.send_all(204, [])
        return self.send_error_body(405, "MethodNotAllowed", "method not allowed", resource,
                                    head=head)

    def record(self, entry, body_len, body_crc=None):
        entry["body_len"] = body_len
        if body_crc is not None:
            entry["body_crc64"] = str(body_crc)
        with STATE.lock:
            STATE.seq += 1
            entry["seq"] = STATE.seq
            STATE.journal.append(entry)
            if len(STATE.journal) > JOURNAL_CAP:
                del STATE.journal[: len(STATE.journal) - JOURNAL_CAP]

    def fault_response(self, fault, resource, head):
        status = fault["status"]
        headers = [(k, v) for k, v in fault.get("headers", {}).items()]
        if "retry_after" in fault:
            headers.append(("Retry-After", str(fault["retry_after"])))
        request_id = not fault.get("no_request_id")
        mode = fault.get("body", "json")
        if mode == "json" and status >= 300:
            return self.send_error_body(status, fault.get("code", "InjectedFault"),
                                        fault.get("message", "injected fault"), resource,
                                        ec=fault.get("ec"), head=head, headers=headers,
                                        request_id=request_id)
        if fault.get("ec"):
            headers.append(("X-Kov-Ec", fault["ec"]))
        if mode == "raw":
            body = fault.get("raw", "").encode()
        elif mode == "big":
            body = b'{"Code":"' + b"x" * fault.get("size", 70000) + b'"}'
        else:
            body = b""
        self.send_all(status, headers, body, head=head, request_id=request_id)

    def put_object(self, objects, key, body, fault):
        meta = [(k, v) for k, v in self.headers.items() if k.lower().startswith("x-kov-meta-")]
        obj = {"data": body, "etag": '"%s"' % hashlib.md5(body).hexdigest(), "crc": CRC64(body),
               "type": self.headers.get("Content-Type", "binary/octet-stream"), "meta": meta,
               "mtime": time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime())}
        with STATE.lock:
            objects[key] = obj
        self.send_all(200, [("ETag", obj["etag"]),
                            ("X-Kov-Hash-Crc64ecma", self.crc_text(obj["crc"], fault))])

    @staticmethod
    def crc_text(crc, fault):
        wrong = fault.get("wrong_crc")
        if wrong == "malformed":
            return "not-a-number"
        if wrong:
            return str((crc + 1) & 0xFFFFFFFFFFFFFFFF)
        return str(crc)

    def get_object(self, objects, key, resource, head, fault):
        with STATE.lock:
            obj = objects.get(key)
        if obj is None:
            return self.send_error_body(404, "NoSuchKey", "The specified key does not exist.",
                                        resource, head=head)
        data = obj["data"]
        status = 200
        headers = [("ETag", obj["etag"]), ("Last-Modified", obj["mtime"]),
                   ("Content-Type", obj["type"]),
                   ("X-Kov-Hash-Crc64ecma", self.crc_text(obj["crc"], fault))] + obj["meta"]
        rng = self.headers.get("Range")
        if rng and not head:
            m = re.fullmatch(r"bytes=(\d*)-(\d*)", rng.strip())
            if not m or (m.group(1) == "" and m.group(2) == ""):
                return self.send_error_body(416, "InvalidRange", "bad range", resource)
            if m.group(1) == "":
                start = max(0, len(data) - int(m.group(2)))
                end = len(data) - 1
            else:
                start = int(m.group(1))
                end = int(m.group(2)) if m.group(2) else len(data) - 1
            end = min(end, len(data) - 1)
            if start >= len(data) or start > end:
                return self.send_error_body(416, "InvalidRange", "range not satisfiable", resource)
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, len(data))))
            data = data[start:end + 1]
            status = 206
        headers.append(("Content-Length", str(len(data))))
        cut = fault.get("stall_after_bytes", fault.get("reset_after_bytes"))
        if cut is None or head:
            return self.send_all(status, headers, data, head=head)
        # Send the head and the first bytes, then stall or reset.
        self.send_all(status, headers, data[:cut])
        if "stall_after_bytes" in fault:
            time.sleep(fault.get("stall_ms", 5000) / 1000.0)
            self.close_connection = True
        else:
            self.reset_connection()

    # -- admin endpoint --

    def admin(self, raw_path, raw_query):
        body, _, _ = self.read_body()
        doc = json.loads(body) if body else {}
        q = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
        route = (self.command, raw_path)
        out = {"ok": True}
        with STATE.lock:
            if route == ("GET", "/__admin/health"):
                pass
            elif route == ("POST", "/__admin/faults"):
                rule = dict(doc)
                rule["id"] = STATE.next_fault
                STATE.next_fault += 1
                STATE.faults.append(rule)
                out["id"] = rule["id"]
            elif route == ("DELETE", "/__admin/faults"):
                STATE.faults.clear()
            elif route == ("GET", "/__admin/faults"):
                out["faults"] = STATE.faults
            elif route == ("GET", "/__admin/journal"):
                out["entries"] = STATE.journal
            elif route == ("DELETE", "/__admin/journal"):
                STATE.journal.clear()
            elif route == ("POST", "/__admin/buckets"):
                STATE.buckets.setdefault(doc["name"], {})
            elif route == ("POST", "/__admin/keys"):
                STATE.keys[doc["ak"]] = (doc["sk"], doc.get("token", ""))
            elif route == ("POST", "/__admin/clock"):
                STATE.clock_offset = float(doc.get("offset", 0))
            elif route == ("GET", "/__admin/object"):
                obj = STATE.buckets.get(q.get("bucket", ""), {}).get(q.get("key", ""))
                if obj is None:
                    out = None
                else:
                    data = obj["data"]
            else:
                out = {"ok": False, "error": "no such admin route"}
        if route == ("GET", "/__admin/object"):
            if out is None:
                return self.send_all(404, [], b"", request_id=False)
            return self.send_all(200, [("Content-Type", "application/octet-stream")], data,
                                 request_id=False)
        payload = json.dumps(out).encode()
        self.send_all(200 if out.get("ok") else 404, [("Content-Type", "application/json")],
                      payload, request_id=False)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256
    allow_reuse_address = True


class UnixHandler(Handler):
    disable_nagle_algorithm = False


class UnixServer(socketserver.ThreadingUnixStreamServer):
    daemon_threads = True
    request_queue_size = 256

    def get_request(self):
        conn, _ = self.socket.accept()
        return conn, ("unix", 0)


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except (OSError, ValueError):
        pass
    os._exit(0)


def main():
    global STATE
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--region", default="cn-test-1")
    p.add_argument("--domain", default="localhost",
                   help="host name under which bucket.<domain> is virtual-host addressing")
    p.add_argument("--key", action="append", help="ak:sk[:token]")
    p.add_argument("--bucket", action="append")
    p.add_argument("--anonymous", action="store_true", help="accept unsigned requests")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--unix", help="listen on this Unix-domain socket instead of TCP")
    p.add_argument("--max-lifetime", type=float, default=900)
    p.add_argument("--no-stdin-watch", action="store_true")
    args = p.parse_args()
    STATE = State(args)

    if args.unix:
        httpd = UnixServer(args.unix, UnixHandler)
    else:
        httpd = Server(("127.0.0.1", args.port), Handler)
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    print("PORT %d" % (0 if args.unix else httpd.server_address[1]), flush=True)
    timer = threading.Timer(args.max_lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    if not args.no_stdin_watch:
        threading.Thread(target=watch_stdin, daemon=True).start()
    httpd.serve_forever()


if __name__ == "__main__":
    main()
