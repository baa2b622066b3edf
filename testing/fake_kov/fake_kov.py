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
CRC64_POLY_REFLECTED = 0xC96C5795D7870F42


def _gf2_times(mat, vec):
    out, i = 0, 0
    while vec:
        if vec & 1:
            out ^= mat[i]
        vec >>= 1
        i += 1
    return out


def crc64_concat(crc_a, crc_b, len_b):
    """The CRC-64 of A followed by B (zero-operator squaring), for the sink storage."""
    if len_b == 0:
        return crc_a
    # Operator for one zero bit, then square up to one zero byte.
    op = [CRC64_POLY_REFLECTED] + [1 << (n - 1) for n in range(1, 64)]
    for _ in range(3):
        op = [_gf2_times(op, op[n]) for n in range(64)]
    while len_b:
        if len_b & 1:
            crc_a = _gf2_times(op, crc_a)
        len_b >>= 1
        if len_b:
            op = [_gf2_times(op, op[n]) for n in range(64)]
    return crc_a ^ crc_b

ALGORITHM = "KOV4-HMAC-SHA256"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
UNRESERVED = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")
MAX_SKEW = 15 * 60
JOURNAL_CAP = 20000
JOURNAL_BODY_CAP = 65536  # request bodies up to this size are kept in the journal as text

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


def listing_window(q, v2):
    """A listing request's page size (at most 1000; 1000 when not given or not positive) and the
    name it goes on after (a V2 token, start-after or a V1 marker); None for a max-keys that is no
    number. A replayed page's token carries a count after a NUL, to be fresh each time."""
    try:
        max_keys = int(q.get("max-keys", "1000") or "1000")
    except ValueError:
        return None
    max_keys = min(max_keys, 1000) if max_keys > 0 else 1000
    after = q.get("continuation-token") or q.get("start-after", "") if v2 else q.get("marker", "")
    if v2 and q.get("continuation-token"):
        after = base64.b64decode(q["continuation-token"]).decode().split("\0")[0]
    return max_keys, after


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
        self.sink = args.sink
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
        self.uploads = {}  # upload id -> {"bucket", "key", "parts": {n: part}, "headers"}
        self.next_version = 1
        self.bucket_types = {}  # bucket -> the type its HEAD reports ("hns" or another text)
        self.list_orders = {}  # bucket -> its listing order (see list_objects), "bytes" if absent
        self.fetch_tasks = {}  # task id -> {"bucket", "key", "url"}
        self.bucket_settings = {}  # bucket -> {sub-resource key -> stored body bytes}
        self.qos_policies = {}  # account id -> stored policy bytes
        self.access_points = {}  # (account id, name) -> access point document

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

def match_fault(method, path, bucket, key, raw_query=""):
    with STATE.lock:
        for rule in STATE.faults:
            if rule.get("method") and rule["method"] != method:
                continue
            if rule.get("query") and not re.search(rule["query"], raw_query):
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
            action = dict(rule.get("action", {}))
            action["_hit"] = rule["hits"]
            return action
    return None


# ---- Request handling -------------------------------------------------------------------------

def rfc3339(when):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(when))


def http_date(when):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(when))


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
                chunk = self.rfile.read(size)
                if len(chunk) < size:
                    raise ConnectionError("eof in chunked body")
                body += chunk
                self.rfile.readline()
            return bytes(body), True, trailers
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        # A body cut short (the client went away) is never stored as if it were whole.
        if len(body) < length:
            raise ConnectionError("eof in body")
        return body, False, []

    def send_all(self, status, headers, body=b"", head=False, request_id=True, no_length=False):
        reason = http.server.BaseHTTPRequestHandler.responses.get(status, ("Status",))[0]
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        base = [("Server", "fake-kov"),
                ("Date", time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()))]
        if request_id:
            base.append(("X-Kov-Request-Id", uuid.uuid4().hex))
            base.append(("X-Kov-Id-2", base64.b64encode(os.urandom(12)).decode()))
        names = {k.lower() for k, _ in headers}
        if "content-length" not in names and not no_length:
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
        fault = match_fault(self.command, path, bucket, key, raw_query)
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
        self.record(entry, body_len=len(body), body_crc=CRC64(body), body=body)

        if fault:
            if fault.get("rewrite_object"):
                self.rewrite_object(fault["rewrite_object"])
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

        query = urllib.parse.parse_qs(raw_query, keep_blank_values=True)
        q = {k: v[0] for k, v in query.items()}
        account = self.headers.get("x-kov-account-id")
        if account is not None and raw_path in ("/qospolicy", "/mrap"):
            return self.control_call(account, raw_path, q, body, raw_path)
        if key == "" and self.bucket_call(bucket, q, body, resource):
            return
        with STATE.lock:
            objects = STATE.buckets.get(bucket)
        if objects is None:
            return self.send_error_body(404, "NoSuchBucket", "The specified bucket does not exist.",
                                        resource, head=head)
        if key == "":
            if self.command == "HEAD":
                hdrs = [("X-Kov-Bucket-Region", STATE.region)]
                with STATE.lock:
                    btype = STATE.bucket_types.get(bucket)
                if btype is not None:
                    hdrs.append(("X-Kov-Bucket-Type", btype))
                return self.send_all(200, hdrs, head=True)
            if self.command == "POST" and "delete" in q:
                return self.delete_multi(bucket, objects, body, resource)
            if "fetchTask" in q and self.command in ("POST", "GET"):
                return self.fetch_task(bucket, objects, q, body, resource)
            if self.command == "GET" and "uploads" in q:
                return self.list_uploads(bucket, q)
            if self.command == "GET" and "versions" in q:
                return self.list_versions(bucket, objects, q)
            if self.command == "GET":
                return self.list_objects(bucket, objects, q, fault or {})
            return self.send_error_body(501, "NotImplemented", "not implemented by the fake",
                                        resource, head=head)
        if self.command == "POST" and "uploads" in q:
            return self.create_upload(bucket, key)
        if self.object_extra(bucket, key, objects, q, body, resource, fault or {}):
            return
        if "uploadId" in q:
            return self.multipart(bucket, key, objects, q, body, resource, fault or {})
        if self.command == "PUT":
            return self.put_object(objects, key, body, fault or {}, resource)
        if self.command in ("GET", "HEAD"):
            return self.get_object(objects, key, resource, head, fault or {})
        if self.command == "DELETE":
            with STATE.lock:
                objects.pop(key, None)
            return self.send_all(204, [])
        return self.send_error_body(405, "MethodNotAllowed", "method not allowed", resource,
                                    head=head)

    # -- bucket administration --

    # Sub-resource keys of the bucket settings the fake stores as opaque bodies: a put stores,
    # a get answers the stored body (404 when none), a delete removes.
    BUCKET_SETTINGS = ("acl", "tagging", "cors", "policy", "lifecycle", "encryption",
                       "customdomain", "rename", "realtimeLog", "mirror", "notification",
                       "notification_v2", "replication", "inventory", "website", "object-lock",
                       "versioning")
    PUT_STATUS = {"policy": 204}
    DELETE_STATUS = {"customdomain": 200}

    def control_call(self, account, path, q, body, resource):
        """The account's control plane: the QoS policy text and the multi-region access points."""
        cmd = self.command
        if path == "/qospolicy":
            with STATE.lock:
                if cmd == "PUT":
                    STATE.qos_policies[account] = body
                elif cmd == "DELETE":
                    STATE.qos_policies.pop(account, None)
                current = STATE.qos_policies.get(account)
            if cmd in ("PUT", "DELETE"):
                return self.send_all(204, [])
            if cmd == "GET" and current is not None:
                return self.send_all(200, [], current)
            return self.send_error_body(404, "NoSuchQosPolicy", "no policy", resource)
        name = q.get("name")
        if cmd == "POST" and name is not None:
            try:
                doc = json.loads(body or b"{}")
            except ValueError:
                return self.send_error_body(400, "MalformedJSON", "bad body", resource)
            point = {"Name": doc.get("Name", ""), "Alias": name + ".mrap", "Status": "READY",
                     "CreatedAt": 1700000000,
                     "Regions": [dict(r, Region=STATE.region) for r in (doc.get("Regions") or [])]}
            with STATE.lock:
                STATE.access_points[(account, name)] = point
            return self.send_all(200, [])
        if cmd == "GET" and name is None:
            with STATE.lock:
                points = [p for (a, _), p in sorted(STATE.access_points.items()) if a == account]
            return self.send_json(200, {"AccessPoints": points, "NextToken": ""})
        with STATE.lock:
            point = STATE.access_points.get((account, name))
            if cmd == "DELETE":
                STATE.access_points.pop((account, name), None)
        if cmd == "DELETE":
            return self.send_all(204, [])
        if cmd == "GET" and point is not None:
            return self.send_json(200, point)
        return self.send_error_body(404, "NoSuchAccessPoint", "no access point", resource)

    def bucket_call(self, bucket, q, body, resource):
        """Answers the bucket-level calls (create, delete, list, settings); False for the rest."""
        cmd = self.command
        if bucket == "":
            if cmd != "GET":
                return False
            with STATE.lock:
                names = sorted(STATE.buckets)
            doc = {"Buckets": [{"CreationDate": rfc3339(0), "Name": n, "Location": STATE.region,
                                "ExtranetEndpoint": STATE.domain, "IntranetEndpoint": STATE.domain}
                               for n in names], "Owner": {"ID": "owner-1"}}
            self.send_json(200, doc)
            return True
        setting = next((k for k in self.BUCKET_SETTINGS if k in q), None)
        with STATE.lock:
            exists = bucket in STATE.buckets
        if setting is None:
            if cmd == "PUT" and not q:
                with STATE.lock:
                    created = bucket not in STATE.buckets
                    if created:
                        STATE.buckets[bucket] = {}
                if created:
                    self.send_all(200, [("Location", "/" + bucket)])
                else:
                    self.send_error_body(409, "BucketAlreadyExists",
                                         "The requested bucket name is not available.", resource)
                return True
            if cmd == "DELETE" and not q and exists:
                with STATE.lock:
                    busy = bool(STATE.buckets.get(bucket))
                    if not busy:
                        STATE.buckets.pop(bucket, None)
                        STATE.bucket_settings.pop(bucket, None)
                if busy:
                    self.send_error_body(409, "BucketNotEmpty", "The bucket is not empty.",
                                         resource)
                else:
                    self.send_all(204, [])
                return True
            if cmd == "GET" and exists and "location" in q:
                self.send_json(200, {"Region": STATE.region, "ExtranetEndpoint": STATE.domain,
                                     "IntranetEndpoint": STATE.domain})
                return True
            if cmd == "GET" and exists and "bucketInfo" in q:
                self.send_json(200, {"Bucket": {"Name": bucket, "Owner": {"ID": "owner-1"},
                                                "CreationDate": rfc3339(0),
                                                "Location": STATE.region}})
                return True
            if cmd == "PUT" and exists and "storageClass" in q:
                self.send_all(200, [])
                return True
            return False
        if not exists:
            self.send_error_body(404, "NoSuchBucket", "The specified bucket does not exist.",
                                 resource)
            return True
        with STATE.lock:
            stored = STATE.bucket_settings.setdefault(bucket, {})
            if cmd == "PUT":
                stored[setting] = body
            elif cmd == "DELETE":
                stored.pop(setting, None)
            current = stored.get(setting)
        if cmd == "PUT":
            self.send_all(self.PUT_STATUS.get(setting, 200), [])
        elif cmd == "DELETE":
            self.send_all(self.DELETE_STATUS.get(setting, 204), [])
        elif cmd == "GET" and current is not None:
            self.send_all(200, [("Content-Type", "application/json")], current)
        elif cmd == "GET":
            self.send_error_body(404, "NoSuchConfiguration",
                                 "The specified configuration does not exist.", resource)
        else:
            return False
        return True

    def rewrite_object(self, spec):
        """Replaces an object's bytes before the request is answered (a source changing under
        a transfer): {"bucket", "key", "text"}."""
        fresh = self.new_object(spec.get("text", "").encode())
        with STATE.lock:
            STATE.buckets.setdefault(spec["bucket"], {})[spec["key"]] = fresh

    def record(self, entry, body_len, body_crc=None, body=None):
        entry["body_len"] = body_len
        if body is not None and len(body) <= JOURNAL_BODY_CAP:
            entry["body_text"] = body.decode("latin-1")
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
            # "{hit}" in a raw body becomes the rule's hit count, so that one rule can answer a
            # new continuation token or marker each time.
            # "{hit06}" is the count in six digits, so that markers made of it also rise in
            # key order.
            hit = fault.get("_hit", 0)
            raw = re.sub(r"\{hit(\d+)\}", lambda m: "%0*d" % (int(m.group(1)), hit),
                         fault.get("raw", ""))
            body = raw.replace("{hit}", str(hit)).encode()
        elif mode == "big":
            body = b'{"Code":"' + b"x" * fault.get("size", 70000) + b'"}'
        elif mode == "repeat":
            # prefix, "times" copies of element joined by commas, suffix: a large document
            # without a large admin request.
            body = (fault.get("prefix", "") + ",".join([fault.get("element", "")] *
                    fault.get("times", 0)) + fault.get("suffix", "")).encode()
        else:
            body = b""
        self.send_all(status, headers, body, head=head, request_id=request_id)

    CONTENT_HEADERS = ("Content-Type", "Cache-Control", "Content-Disposition", "Content-Encoding",
                       "Content-Language", "Expires", "X-Kov-Storage-Class")

    def stored_headers(self):
        kept = [(k, v) for k, v in self.headers.items()
                if k.lower() in {h.lower() for h in self.CONTENT_HEADERS[1:]}]
        meta = [(k, v) for k, v in self.headers.items() if k.lower().startswith("x-kov-meta-")]
        return kept, meta

    def new_object(self, body, crc=None):
        kept, meta = self.stored_headers()
        with STATE.lock:
            version = "v%d" % STATE.next_version
            STATE.next_version += 1
        return {"data": None if STATE.sink else body, "size": len(body),
                "etag": '"%s"' % hashlib.md5(body).hexdigest(),
                "crc": CRC64(body) if crc is None else crc,
                "type": self.headers.get("Content-Type", "binary/octet-stream"), "meta": meta,
                "headers": kept, "version": version, "time": time.time(),
                "mtime": time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime())}

    def decode_kov_chunked(self, body):
        """The "kov-chunked" coding: size lines, data, "0", trailer lines, an empty line."""
        data, pos, trailers = bytearray(), 0, {}
        while True:
            end = body.index(b"\r\n", pos)
            size = int(body[pos:end], 16)
            pos = end + 2
            if size == 0:
                break
            data += body[pos:pos + size]
            if body[pos + size:pos + size + 2] != b"\r\n":
                raise ValueError("bad chunk end")
            pos += size + 2
        while True:
            end = body.index(b"\r\n", pos)
            line = body[pos:end].decode("latin-1")
            pos = end + 2
            if not line:
                break
            name, _, value = line.partition(":")
            trailers[name.lower()] = value
        if pos != len(body):
            raise ValueError("bytes after the trailers")
        return bytes(data), trailers

    def put_object(self, objects, key, body, fault, resource):
        encodings = [e.strip() for e in self.headers.get("Content-Encoding", "").split(",") if e.strip()]
        if encodings and encodings[0] == "kov-chunked":
            try:
                body, trailers = self.decode_kov_chunked(body)
            except ValueError:
                return self.send_error_body(400, "InvalidChunkedEncoding", "bad kov-chunked body",
                                            resource)
            want = base64.b64encode(CRC64(body).to_bytes(8, "big")).decode()
            if trailers.get("x-kov-hash-crc64ecma") != want:
                return self.send_error_body(400, "BadDigest", "trailer CRC-64 mismatch", resource)
        md5 = self.headers.get("Content-MD5")
        if md5 and md5 != base64.b64encode(hashlib.md5(body).digest()).decode():
            return self.send_error_body(400, "BadDigest", "Content-MD5 mismatch", resource)
        with STATE.lock:
            existing = objects.get(key)
        if self.headers.get("X-Kov-Forbid-Overwrite", "").lower() == "true" and existing:
            return self.send_error_body(409, "ObjectAlreadyExists", "object exists", resource)
        if_match = self.headers.get("X-Kov-If-Match")
        if if_match and (existing is None or existing["etag"] != if_match):
            return self.send_error_body(412, "PreconditionFailed", "etag mismatch", resource)
        obj = self.new_object(body)
        with STATE.lock:
            objects[key] = obj
        self.send_all(200, [("ETag", obj["etag"]), ("X-Kov-Version-Id", obj["version"]),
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
        if_match = self.headers.get("If-Match")
        if if_match and if_match != obj["etag"]:
            return self.send_error_body(412, "PreconditionFailed", "etag mismatch", resource,
                                        head=head)
        data = obj["data"]
        if data is None:
            if not head:
                return self.send_error_body(501, "NotImplemented",
                                            "sink storage keeps no object bytes", resource)
            data = b""
            status = 200
            headers_sink = [("Content-Length", str(obj["size"]))]
        else:
            headers_sink = []
        status = 200
        headers = [("ETag", obj["etag"]), ("Last-Modified", obj["mtime"]),
                   ("Content-Type", obj["type"]), ("X-Kov-Version-Id", obj.get("version", "")),
                   ("X-Kov-Hash-Crc64ecma", self.crc_text(obj["crc"], fault))] + \
            obj.get("headers", []) + obj["meta"] + headers_sink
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
        if not headers_sink:
            headers.append(("Content-Length", str(len(data))))
        if head and "head_content_length" in fault:
            # A HEAD that lies about the length: another number, or none at all (null).
            lie = fault["head_content_length"]
            headers = [h for h in headers if h[0].lower() != "content-length"]
            if lie is not None:
                headers.append(("Content-Length", str(lie)))
            return self.send_all(status, headers, b"", head=True, no_length=lie is None)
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

    # -- listing --

    def list_objects(self, bucket, objects, q, fault=None):
        """Both listing styles. With "encoding-type" "url" keys, prefixes and markers go out
        percent-encoded ("+" for a blank, "/" kept), as the store documents; markers and tokens
        come back decoded. A rule with "replay_page" makes the store answer the page asked for
        under a fresh continuation token that leads to the same page again (a store replaying
        pages); one with "empty_page" answers a truncated page without entries under a fresh
        token that leads on from where the page was asked (as a listing over a long run of
        delete markers may).

        The bucket's listing order (POST /__admin/list_order, or a rule's "list_order") is
        "bytes" (ascending bytes of the key, the default), "hash" (both styles list in a stable
        order that is not byte order, each entry after the marker or token in that order, as
        directory buckets list their continuation-token pages) or "hash-v2" (only
        continuation-token listings in that order, marker listings in byte order)."""
        fault = fault or {}
        v2 = q.get("list-type") == "2"
        with STATE.lock:
            order = fault.get("list_order") or STATE.list_orders.get(bucket, "bytes")
        if order == "hash" or (order == "hash-v2" and v2):
            return self.list_objects_unordered(bucket, objects, q, fault)
        enc = (lambda t: urllib.parse.quote_plus(t, safe="/")) \
            if q.get("encoding-type") == "url" else (lambda t: t)
        prefix = q.get("prefix", "")
        delimiter = q.get("delimiter", "")
        window = listing_window(q, v2)
        if window is None:
            return self.send_error_body(400, "InvalidArgument", "bad max-keys", "/" + bucket)
        max_keys, after = window
        with STATE.lock:
            keys = sorted((k for k in objects if k.startswith(prefix)), key=lambda k: k.encode())
            snapshot = {k: objects[k] for k in keys}
        contents, prefixes, last, truncated = [], [], None, False
        seen_prefixes = set()
        for k in keys:
            if after and k.encode() <= after.encode():
                continue
            if delimiter:
                cut = k.find(delimiter, len(prefix))
                if cut >= 0:
                    cp = k[:cut + len(delimiter)]
                    if cp in seen_prefixes or (after and cp.encode() <= after.encode()):
                        continue
                    if len(contents) + len(prefixes) >= max_keys:
                        truncated = True
                        break
                    seen_prefixes.add(cp)
                    prefixes.append(cp)
                    last = cp
                    continue
            if len(contents) + len(prefixes) >= max_keys:
                truncated = True
                break
            contents.append(k)
            last = k
        self.send_listing(bucket, q, fault, max_keys, after, snapshot, contents, prefixes, last,
                          truncated)

    def list_objects_unordered(self, bucket, objects, q, fault):
        """list_objects in a stable order that is not byte order: entries (objects, and common
        prefixes as one entry each) by the MD5 of their name; a page goes on after the marker's
        or token's place in that order."""
        v2 = q.get("list-type") == "2"
        prefix = q.get("prefix", "")
        delimiter = q.get("delimiter", "")
        window = listing_window(q, v2)
        if window is None:
            return self.send_error_body(400, "InvalidArgument", "bad max-keys", "/" + bucket)
        max_keys, after = window

        def rank(name):
            data = name.encode()
            return (hashlib.md5(data).digest(), data)

        with STATE.lock:
            keys = [k for k in objects if k.startswith(prefix)]
            snapshot = {k: objects[k] for k in keys}
        names = {}  # entry name -> whether it is a common prefix
        for k in keys:
            cut = k.find(delimiter, len(prefix)) if delimiter else -1
            if cut >= 0:
                names[k[:cut + len(delimiter)]] = True
            else:
                names.setdefault(k, False)
        contents, prefixes, last, truncated = [], [], None, False
        for name in sorted(names, key=rank):
            if after and rank(name) <= rank(after):
                continue
            if len(contents) + len(prefixes) >= max_keys:
                truncated = True
                break
            (prefixes if names[name] else contents).append(name)
            last = name
        self.send_listing(bucket, q, fault, max_keys, after, snapshot, contents, prefixes, last,
                          truncated)

    def send_listing(self, bucket, q, fault, max_keys, after, snapshot, contents, prefixes, last,
                     truncated):
        """Answers a listing page of contents and prefixes (in their order) in either style."""
        v2 = q.get("list-type") == "2"
        enc = (lambda t: urllib.parse.quote_plus(t, safe="/")) \
            if q.get("encoding-type") == "url" else (lambda t: t)
        prefix = q.get("prefix", "")
        delimiter = q.get("delimiter", "")
        if v2 and fault.get("empty_page"):
            contents, prefixes = [], []
        entries = []
        for k in contents:
            obj = snapshot[k]
            e = {"Key": enc(k), "ETag": obj["etag"], "Size": obj.get("size", len(obj["data"] or b"")),
                 "LastModified": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(obj.get("time", 0))),
                 "Owner": {"ID": "owner-1", "DisplayName": "owner"},
                 "StorageClass": "STANDARD", "HashCrc64Ecma": str(obj["crc"]), "Type": "Normal"}
            if q.get("fetch-meta") == "true" and obj["meta"]:
                e["UserMeta"] = [{"Key": mk[len("x-kov-meta-"):], "Value": mv}
                                 for mk, mv in obj["meta"]]
            entries.append(e)
        doc = {"Name": bucket, "Prefix": enc(prefix), "MaxKeys": max_keys,
               "Delimiter": enc(delimiter), "IsTruncated": truncated,
               "EncodingType": q.get("encoding-type", ""),
               "CommonPrefixes": [{"Prefix": enc(p)} for p in prefixes], "Contents": entries}
        if v2:
            doc["ContinuationToken"] = q.get("continuation-token", "")
            doc["KeyCount"] = len(entries) + len(prefixes)
            if fault.get("replay_page") or fault.get("empty_page"):
                doc["IsTruncated"] = True
                doc["NextContinuationToken"] = base64.b64encode(
                    ("%s\0%d" % (after, fault.get("_hit", 0))).encode()).decode()
            elif truncated:
                doc["NextContinuationToken"] = base64.b64encode(last.encode()).decode()
        else:
            doc["Marker"] = enc(q.get("marker", ""))
            if truncated:
                doc["NextMarker"] = enc(last)
        self.send_json(200, doc)

    def list_versions(self, bucket, objects, q):
        """The version listing of an unversioned store: each object is its one, latest version
        "null"; pages by key-marker (and max-keys, 1000 at most), common prefixes by delimiter."""
        prefix, delimiter = q.get("prefix", ""), q.get("delimiter", "")
        try:
            max_keys = int(q.get("max-keys", "1000") or "1000")
        except ValueError:
            return self.send_error_body(400, "InvalidArgument", "bad max-keys", "/" + bucket)
        max_keys = min(max_keys, 1000) if max_keys > 0 else 1000
        after = q.get("key-marker", "")
        with STATE.lock:
            keys = sorted((k for k in objects if k.startswith(prefix)), key=lambda k: k.encode())
            snapshot = {k: objects[k] for k in keys}
        versions, prefixes, last, truncated = [], [], None, False
        for k in keys:
            if after and k.encode() <= after.encode():
                continue
            entry = k
            if delimiter and k.find(delimiter, len(prefix)) >= 0:
                entry = k[:k.find(delimiter, len(prefix)) + len(delimiter)]
                if entry in prefixes or (after and entry.encode() <= after.encode()):
                    continue
            if len(versions) + len(prefixes) >= max_keys:
                truncated = True
                break
            if entry != k:
                prefixes.append(entry)
            else:
                obj = snapshot[k]
                v = {"Key": k, "VersionId": "null", "IsLatest": True, "ETag": obj["etag"],
                     "Size": obj.get("size", len(obj["data"] or b"")),
                     "LastModified": rfc3339(obj.get("time", 0)),
                     "Owner": {"ID": "owner-1", "DisplayName": "owner"},
                     "StorageClass": "STANDARD", "HashCrc64Ecma": str(obj["crc"]),
                     "Type": "Normal"}
                if q.get("fetch-meta") == "true" and obj["meta"]:
                    v["UserMeta"] = [{"Key": mk[len("x-kov-meta-"):], "Value": mv}
                                     for mk, mv in obj["meta"]]
                versions.append(v)
            last = entry
        doc = {"Name": bucket, "Prefix": prefix, "KeyMarker": after,
               "VersionIdMarker": q.get("version-id-marker", ""), "Delimiter": delimiter,
               "EncodingType": q.get("encoding-type", ""), "MaxKeys": max_keys,
               "IsTruncated": truncated, "CommonPrefixes": [{"Prefix": p} for p in prefixes],
               "Versions": versions, "DeleteMarkers": []}
        if truncated:
            doc["NextKeyMarker"] = last
            doc["NextVersionIdMarker"] = "null"
        self.send_json(200, doc)

    def send_json(self, status, doc, headers=()):
        self.send_all(status, [("Content-Type", "application/json")] + list(headers),
                      json.dumps(doc).encode())

    # -- multipart --

    def create_upload(self, bucket, key):
        upload_id = uuid.uuid4().hex
        kept, meta = self.stored_headers()
        with STATE.lock:
            STATE.uploads[upload_id] = {"bucket": bucket, "key": key, "parts": {},
                                        "headers": kept, "meta": meta,
                                        "type": self.headers.get("Content-Type",
                                                                 "binary/octet-stream"),
                                        "time": time.time()}
        self.send_json(200, {"Bucket": bucket, "Key": key, "UploadId": upload_id})

    def list_uploads(self, bucket, q):
        with STATE.lock:
            ups = [{"Key": u["key"], "UploadId": uid,
                    "Initiated": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(u["time"]))}
                   for uid, u in STATE.uploads.items() if u["bucket"] == bucket]
        ups.sort(key=lambda u: (u["Key"].encode(), u["UploadId"]))
        self.send_json(200, {"Bucket": bucket, "IsTruncated": False, "Uploads": ups})

    def multipart(self, bucket, key, objects, q, body, resource, fault):
        upload_id = q["uploadId"]
        with STATE.lock:
            up = STATE.uploads.get(upload_id)
        if up is None or up["bucket"] != bucket or up["key"] != key:
            return self.send_error_body(404, "NoSuchUpload", "The specified upload does not exist.",
                                        resource, head=self.command == "HEAD")
        if self.command == "PUT":
            try:
                n = int(q.get("partNumber", ""))
            except ValueError:
                return self.send_error_body(400, "InvalidArgument", "bad part number", resource)
            if n < 1 or n > 10000:
                return self.send_error_body(400, "InvalidArgument", "bad part number", resource)
            copying = bool(self.headers.get("X-Kov-Copy-Source"))
            if copying:
                src, why = self.copy_source_object()
                if src is None:
                    return self.send_error_body(404, why[0], why[1], resource)
                if_match = self.headers.get("X-Kov-Copy-Source-If-Match")
                if if_match and if_match != src["etag"]:
                    return self.send_error_body(412, "PreconditionFailed",
                                                "copy source etag mismatch", resource)
                body = src["data"] or b""
                rng = self.headers.get("X-Kov-Copy-Source-Range")
                if rng:
                    m = re.fullmatch(r"bytes=(\d+)-(\d*)", rng.strip())
                    if not m:
                        return self.send_error_body(400, "InvalidArgument", "bad copy range",
                                                    resource)
                    start = int(m.group(1))
                    end = min(int(m.group(2)) if m.group(2) else len(body) - 1, len(body) - 1)
                    if start >= len(body) or end < start:
                        return self.send_error_body(416, "InvalidRange", "bad copy range",
                                                    resource)
                    body = body[start:end + 1]
            part = {"data": None if STATE.sink else body, "size": len(body),
                    "etag": '"%s"' % hashlib.md5(body).hexdigest(), "crc": CRC64(body),
                    "time": time.time()}
            with STATE.lock:
                up["parts"][n] = part
            if copying:
                return self.send_json(200, {"ETag": part["etag"],
                                            "LastModified": rfc3339(part["time"])},
                                      [("Last-Modified", http_date(part["time"])),
                                       ("X-Kov-Copy-Source-Version-Id", src.get("version", ""))])
            return self.send_all(200, [("ETag", part["etag"]),
                                       ("X-Kov-Hash-Crc64ecma", self.crc_text(part["crc"], fault))])
        if self.command == "GET":
            with STATE.lock:
                parts = sorted(up["parts"].items())
            marker = int(q.get("part-number-marker", "0") or "0")
            max_parts = int(q.get("max-parts", "1000") or "1000")
            chosen = [(n, p) for n, p in parts if n > marker]
            truncated = len(chosen) > max_parts
            chosen = chosen[:max_parts]
            doc = {"Bucket": bucket, "Key": key, "UploadId": upload_id,
                   "PartNumberMarker": marker, "MaxParts": max_parts, "IsTruncated": truncated,
                   "NextPartNumberMarker": chosen[-1][0] if chosen else 0,
                   "Parts": [{"PartNumber": n, "ETag": p["etag"], "Size": p["size"],
                              "HashCrc64ecma": p["crc"],
                              "LastModified": time.strftime("%Y-%m-%dT%H:%M:%S.000Z",
                                                            time.gmtime(p["time"]))}
                             for n, p in chosen]}
            return self.send_json(200, doc)
        if self.command == "DELETE":
            with STATE.lock:
                STATE.uploads.pop(upload_id, None)
            return self.send_all(204, [])
        if self.command == "POST":
            with STATE.lock:
                parts = dict(up["parts"])
            if self.headers.get("x-kov-complete-all", "").lower() == "yes":
                chosen = sorted(parts.items())
            else:
                try:
                    asked = json.loads(body or b"{}").get("Parts") or []
                except ValueError:
                    return self.send_error_body(400, "MalformedJSON", "bad body", resource)
                chosen, prev = [], 0
                for item in asked:
                    n, etag = item.get("PartNumber"), item.get("ETag")
                    if not isinstance(n, int) or n <= prev:
                        return self.send_error_body(400, "InvalidPartOrder", "parts not ascending",
                                                    resource)
                    prev = n
                    if n not in parts or parts[n]["etag"] != etag:
                        return self.send_error_body(400, "InvalidPart", "part missing or wrong ETag",
                                                    resource)
                    chosen.append((n, parts[n]))
            if not chosen:
                return self.send_error_body(400, "InvalidPart", "no parts", resource)
            md5s = b"".join(bytes.fromhex(p["etag"].strip('"')) for _, p in chosen)
            etag = '"%s-%d"' % (hashlib.md5(md5s).hexdigest(), len(chosen))
            if STATE.sink:
                crc, size = 0, 0
                for _, p in chosen:
                    crc = crc64_concat(crc, p["crc"], p["size"])
                    size += p["size"]
                obj = self.new_object(b"", crc=crc)
                obj["size"] = size
            else:
                obj = self.new_object(b"".join(p["data"] for _, p in chosen))
            obj.update(etag=etag, headers=up["headers"], meta=up["meta"], type=up["type"])
            with STATE.lock:
                objects[key] = obj
                STATE.uploads.pop(upload_id, None)
            host = self.headers.get("Host", "")
            return self.send_json(200, {"Bucket": bucket, "Key": key, "ETag": etag,
                                        "Location": "http://%s/%s" % (host, key)},
                                  [("X-Kov-Hash-Crc64ecma", self.crc_text(obj["crc"], fault)),
                                   ("X-Kov-Version-Id", obj["version"])])
        return self.send_error_body(405, "MethodNotAllowed", "method not allowed", resource)

    # -- object operations off the main road: attributes, append, copy, fetch, ACL --

    def check_content_md5(self, body, resource):
        md5 = self.headers.get("Content-MD5")
        if md5 and md5 != base64.b64encode(hashlib.md5(body).digest()).decode():
            self.send_error_body(400, "BadDigest", "Content-MD5 mismatch", resource)
            return False
        return True

    def json_body(self, body, resource):
        try:
            doc = json.loads(body or b"null")
        except ValueError:
            doc = None
        if not isinstance(doc, dict):
            self.send_error_body(400, "MalformedJSON", "the body is not a JSON object", resource)
            return None
        return doc

    def no_such_key(self, resource):
        return self.send_error_body(404, "NoSuchKey", "The specified key does not exist.",
                                    resource, head=self.command == "HEAD")

    def object_extra(self, bucket, key, objects, q, body, resource, fault):
        """Answers the sub-resources below; False when the request is none of them."""
        cmd = self.command
        with STATE.lock:
            obj = objects.get(key)
        needs_object = (cmd == "GET" and ("symlink" in q or "stat" in q)) or \
            (cmd == "POST" and ("restore" in q or "metadata" in q or "objectExpires" in q))
        if needs_object and obj is None:
            self.no_such_key(resource)
            return True
        if cmd == "POST" and ("append" in q or "modify" in q):
            self.write_at(objects, key, obj, q, body, resource, fault, "append" in q)
        elif cmd == "POST" and "fetch" in q:
            self.fetch_object(objects, key, body, resource)
        elif cmd == "PUT" and "symlink" in q:
            self.put_symlink(objects, key, obj, resource)
        elif cmd == "PUT" and "rename" in q:
            self.rename(objects, key, obj, q, resource)
        elif cmd == "PUT" and self.headers.get("X-Kov-Copy-Source") and not q.keys() - {"versionId"}:
            self.copy_object(objects, key, resource)
        elif "tagging" in q and cmd in ("PUT", "GET", "DELETE"):
            self.tagging(obj, body, resource)
        elif "acl" in q and cmd in ("PUT", "GET"):
            self.object_acl(obj, q, body, resource)
        elif cmd == "GET" and "symlink" in q:
            if "symlink_target" not in obj:
                self.send_error_body(400, "NotSymlink", "the object is not a symbolic link",
                                     resource)
                return True
            self.send_all(200, [("X-Kov-Symlink-Target", obj["symlink_target"]),
                                ("X-Kov-Symlink-Bucket", obj.get("symlink_bucket", "")),
                                ("Last-Modified", obj["mtime"]),
                                ("X-Kov-Version-Id", obj.get("version", ""))])
        elif cmd == "GET" and "stat" in q:
            self.send_json(200, {"Key": key, "Size": obj.get("size", len(obj["data"] or b"")),
                                 "LastModified": rfc3339(obj.get("time", 0)),
                                 "Crc32": "", "Crc64": str(obj["crc"]), "Etag": obj["etag"]})
        elif cmd == "POST" and "restore" in q:
            if not self.check_content_md5(body, resource):
                return True
            doc = self.json_body(body, resource)
            if doc is None:
                return True
            again = "restore" in obj
            obj["restore"] = doc
            self.send_all(200 if again else 202, [])
        elif cmd == "POST" and "metadata" in q:
            kept, meta = self.stored_headers()
            with STATE.lock:
                obj["headers"], obj["meta"] = kept, meta
                if self.headers.get("Content-Type"):
                    obj["type"] = self.headers["Content-Type"]
            self.send_all(200, [])
        elif cmd == "POST" and "objectExpires" in q:
            if not self.check_content_md5(body, resource):
                return True
            doc = self.json_body(body, resource)
            if doc is None:
                return True
            obj["object_expires"] = doc.get("ObjectExpires")
            self.send_all(200, [])
        else:
            return False
        return True

    def write_at(self, objects, key, obj, q, body, resource, fault, append):
        """"append" adds at the end (creating the object at offset 0); "modify" writes at an
        offset within or at the end of an existing object."""
        try:
            offset = int(q.get("offset", ""))
        except ValueError:
            return self.send_error_body(400, "InvalidArgument", "bad offset", resource)
        if obj is None and (not append or offset != 0):
            return self.no_such_key(resource)
        data = (obj["data"] or b"") if obj else b""
        if (append and offset != len(data)) or (not append and offset > len(data)):
            return self.send_error_body(409, "PositionNotEqualToLength",
                                        "the offset does not match the object", resource)
        fresh = self.new_object(data[:offset] + body + data[offset + len(body):])
        if obj is not None:
            fresh.update(headers=obj["headers"], meta=obj["meta"], type=obj["type"])
        with STATE.lock:
            objects[key] = fresh
        next_name = "X-Kov-Next-Append-Offset" if append else "X-Kov-Next-Modify-Offset"
        headers = [(next_name, str(offset + len(body))),
                   ("X-Kov-Hash-Crc64ecma", self.crc_text(fresh["crc"], fault))]
        if append:
            headers.append(("X-Kov-Version-Id", fresh["version"]))
        self.send_all(200, headers)

    def fetch_object(self, objects, key, body, resource):
        """The fake fetch stores the URL text itself as the object's content."""
        if not self.check_content_md5(body, resource):
            return
        doc = self.json_body(body, resource)
        if doc is None:
            return
        url = doc.get("URL", "")
        if not url:
            return self.send_error_body(400, "InvalidArgument", "URL is required", resource)
        obj = self.new_object(url.encode())
        with STATE.lock:
            objects[key] = obj
        self.send_json(200, {"VersionId": obj["version"], "Etag": obj["etag"]},
                       [("X-Kov-Version-Id", obj["version"])])

    def fetch_task(self, bucket, objects, q, body, resource):
        if self.command == "GET":
            with STATE.lock:
                task = STATE.fetch_tasks.get(q.get("taskId", ""))
            if task is None:
                return self.send_error_body(404, "NoSuchTask", "the task does not exist", resource)
            return self.send_json(200, {"State": "Succeed"})
        if not self.check_content_md5(body, resource):
            return
        doc = self.json_body(body, resource)
        if doc is None:
            return
        if not doc.get("URL") or not doc.get("Object"):
            return self.send_error_body(400, "InvalidArgument", "URL and Object are required",
                                        resource)
        task_id = uuid.uuid4().hex
        obj = self.new_object(doc["URL"].encode())
        with STATE.lock:
            STATE.fetch_tasks[task_id] = {"bucket": bucket, "key": doc["Object"],
                                          "url": doc["URL"]}
            objects[doc["Object"]] = obj
        self.send_json(200, {"TaskId": task_id})

    def delete_multi(self, bucket, objects, body, resource):
        if not self.check_content_md5(body, resource):
            return
        doc = self.json_body(body, resource)
        if doc is None:
            return
        deleted, errors = [], []
        for item in doc.get("Objects") or []:
            k = item.get("Key", "")
            if not k:
                errors.append({"Code": "InvalidArgument", "Message": "empty key", "Key": k,
                               "VersionId": item.get("VersionId", "")})
                continue
            with STATE.lock:
                objects.pop(k, None)
            d = {"Key": k}
            if item.get("VersionId"):
                d["VersionId"] = item["VersionId"]
            deleted.append(d)
        answer = {"Error": errors}
        if not doc.get("Quiet"):
            answer["Deleted"] = deleted
        self.send_json(200, answer)

    def put_symlink(self, objects, key, obj, resource):
        target = self.headers.get("X-Kov-Symlink-Target", "")
        if not target:
            return self.send_error_body(400, "InvalidArgument", "no symlink target", resource)
        if self.headers.get("X-Kov-Forbid-Overwrite", "").lower() == "true" and obj:
            return self.send_error_body(409, "ObjectAlreadyExists", "object exists", resource)
        fresh = self.new_object(b"")
        fresh["symlink_target"] = target
        fresh["symlink_bucket"] = self.headers.get("X-Kov-Symlink-Bucket", "")
        with STATE.lock:
            objects[key] = fresh
        self.send_all(200, [("X-Kov-Version-Id", fresh["version"])])

    def rename(self, objects, key, obj, q, resource):
        new_key = q.get("name", "")
        if not new_key:
            return self.send_error_body(400, "InvalidArgument", "no new name", resource)
        with STATE.lock:
            if obj is None:
                return self.no_such_key(resource)
            if new_key in objects:
                return self.send_error_body(409, "ObjectAlreadyExists", "target exists",
                                            resource)
            objects[new_key] = objects.pop(key)
        self.send_all(204, [])

    def copy_source_object(self):
        """The object named by X-Kov-Copy-Source ("/bucket/key-escaped[?versionId=v]")."""
        text = self.headers.get("X-Kov-Copy-Source", "")
        path, _, version_part = text.partition("?")
        if not path.startswith("/") or "/" not in path[1:]:
            return None, ("InvalidArgument", "malformed copy source")
        src_bucket, _, escaped = path[1:].partition("/")
        src_key = urllib.parse.unquote_plus(escaped)
        with STATE.lock:
            src = STATE.buckets.get(src_bucket, {}).get(src_key)
        if src is None:
            return None, ("NoSuchKey", "The copy source does not exist.")
        version = version_part[len("versionId="):] if version_part.startswith("versionId=") else ""
        if version and version != src.get("version"):
            return None, ("NoSuchVersion", "The copy source version does not exist.")
        return src, None

    def copy_object(self, objects, key, resource):
        src, why = self.copy_source_object()
        if src is None:
            return self.send_error_body(404, why[0], why[1], resource)
        if_match = self.headers.get("X-Kov-Copy-Source-If-Match")
        if if_match and if_match != src["etag"]:
            return self.send_error_body(412, "PreconditionFailed", "copy source etag mismatch",
                                        resource)
        with STATE.lock:
            if self.headers.get("X-Kov-Forbid-Overwrite", "").lower() == "true" and key in objects:
                return self.send_error_body(409, "ObjectAlreadyExists", "object exists", resource)
        fresh = self.new_object(src["data"] or b"", crc=src["crc"])
        fresh["size"] = src.get("size", len(src["data"] or b""))
        if self.headers.get("X-Kov-Metadata-Directive", "COPY") != "REPLACE":
            fresh.update(headers=src["headers"], meta=src["meta"], type=src["type"])
        with STATE.lock:
            objects[key] = fresh
        self.send_json(200, {"ETag": fresh["etag"], "LastModified": rfc3339(fresh["time"])},
                       [("X-Kov-Version-Id", fresh["version"]),
                        ("X-Kov-Copy-Source-Version-Id", src.get("version", ""))])

    def tagging(self, obj, body, resource):
        if obj is None:
            return self.no_such_key(resource)
        if self.command == "PUT":
            if not self.check_content_md5(body, resource):
                return
            doc = self.json_body(body, resource)
            if doc is None:
                return
            tag_set = doc.get("TagSet") or {}
            obj["tags"] = list(tag_set.get("Tags") or [])
            return self.send_all(200, [("X-Kov-Version-Id", obj.get("version", ""))])
        if self.command == "GET":
            return self.send_json(200, {"TagSet": {"Tags": obj.get("tags", [])}},
                                  [("X-Kov-Version-Id", obj.get("version", ""))])
        obj.pop("tags", None)
        self.send_all(204, [("X-Kov-Version-Id", obj.get("version", ""))])

    def object_acl(self, obj, q, body, resource):
        if obj is None:
            return self.no_such_key(resource)
        version = [("X-Kov-Version-Id", obj.get("version", ""))] if q.get("versionId") else []
        if self.command == "GET":
            acl = obj.get("acl") or {}
            doc = {"Owner": acl.get("Owner") or {"ID": "owner-1", "DisplayName": "owner"},
                   "Grants": acl.get("Grants") or [],
                   "BucketOwnerEntrusted": bool(acl.get("BucketOwnerEntrusted")),
                   "IsDefault": bool(acl.get("IsDefault"))}
            return self.send_json(200, doc, version)
        acl = {}
        if body:
            if not self.check_content_md5(body, resource):
                return
            doc = self.json_body(body, resource)
            if doc is None:
                return
            acl = doc
        canned = self.headers.get("X-Kov-Acl")
        if canned:
            acl["Canned"] = canned
        obj["acl"] = acl
        self.send_all(200, version)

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
            elif route == ("POST", "/__admin/seed"):
                # {"bucket", "keys": [...], "texts": {key: text}}: objects whose body is their
                # own key, and objects with the given text
                objects = STATE.buckets.setdefault(doc["bucket"], {})
                bodies = [(k, k) for k in doc.get("keys", [])]
                bodies += sorted((doc.get("texts") or {}).items())
                for k, text in bodies:
                    data = text.encode("utf-8", "surrogateescape")
                    objects[k] = {"data": data, "etag": '"%s"' % hashlib.md5(data).hexdigest(),
                                  "crc": CRC64(data), "type": "binary/octet-stream", "meta": [],
                                  "headers": [], "version": "seed", "time": time.time(),
                                  "mtime": time.strftime("%a, %d %b %Y %H:%M:%S GMT",
                                                         time.gmtime())}
            elif route == ("POST", "/__admin/bucket_type"):
                # {"name", "type"}: the type its HEAD reports; a null type removes the header
                STATE.buckets.setdefault(doc["name"], {})
                if doc.get("type") is None:
                    STATE.bucket_types.pop(doc["name"], None)
                else:
                    STATE.bucket_types[doc["name"]] = doc["type"]
            elif route == ("POST", "/__admin/list_order"):
                # {"bucket", "order"}: "bytes", "hash" or "hash-v2" (see list_objects)
                STATE.list_orders[doc["bucket"]] = doc.get("order", "bytes")
            elif route == ("POST", "/__admin/keys"):
                STATE.keys[doc["ak"]] = (doc["sk"], doc.get("token", ""))
            elif route == ("POST", "/__admin/clock"):
                STATE.clock_offset = float(doc.get("offset", 0))
            elif route == ("GET", "/__admin/object"):
                obj = STATE.buckets.get(q.get("bucket", ""), {}).get(q.get("key", ""))
                if obj is None:
                    out = None
                else:
                    data = obj["data"] or b""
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
    p.add_argument("--sink", action="store_true",
                   help="keep only sizes, CRCs and metadata of objects and parts")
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
