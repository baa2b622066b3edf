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
  POST   /__admin/faults  {"action": A or "*", "when": {..}, "skip": n, "count": n (-1: always),
                           reply fields}; "when" (optional): fields the decoded request must
                           carry for the rule to apply (see request_matches)
  GET    /__admin/faults  {"faults": [rule with its "hits" and the count left]}
  DELETE /__admin/faults
  GET    /__admin/log     {"entries": [...]}
  DELETE /__admin/log
  POST   /__admin/keys    {"ak": .., "sk": .., "token": ..}
  POST   /__admin/tasks   {"task_id": n, ...task options} (see TaskMachine)
  GET    /__admin/tasks   {"tasks": {"<id>": state}}
  DELETE /__admin/tasks
A reply is {"status": n, "body_hex": ".."}, {"status": n, "json_error": {"CodeN": n,
"Message": ".."}}, {"status": n, "record": {..}} (the action's reply record, PingResp,
CheckoutTaskResp or CheckoutOperationResp, by IDL field names) or {"status": n,
"thrift_error": {"Message": ..}} (the service's Thrift Error record), with optional
"delay_ms", "drop" (close without answering), "truncate" (announce more body than is sent,
then close) and "expect" (fields the decoded request must carry; a mismatch is answered 400
with a JSON error document).

With --peer-dir (the directory of the python3-thrift module manage_peer), every request body is
decoded as the action's request record and checked for its required fields; a body that does
not decode is answered 400. The log entry carries the decoded request under "request" (maps
with their keys as texts).

CheckoutOperation requests that neither a fault rule nor a queued script reply answers go to the
per-task operation machines (when any task is set up) before the action's default reply: see
TaskMachine.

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

from thrift.protocol import TBinaryProtocol
from thrift.Thrift import TType
from thrift.TSerialization import deserialize, serialize

ACTIONS = ("Ping", "CheckoutTask", "CheckoutOperation")
REQUEST_RECORDS = {"Ping": "PingReq", "CheckoutTask": "CheckoutTaskReq",
                   "CheckoutOperation": "CheckoutOperationReq"}
REPLY_RECORDS = {"Ping": "PingResp", "CheckoutTask": "CheckoutTaskResp",
                 "CheckoutOperation": "CheckoutOperationResp"}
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
        self.tasks = {}         # task id -> TaskMachine


STATE = None
PEER = None  # manage_peer.ttypes, loaded from --peer-dir
FACTORY = TBinaryProtocol.TBinaryProtocolFactory()
INT_TYPES = (TType.BYTE, TType.I16, TType.I32, TType.I64)


# --- records: python3-thrift objects to JSON and back --------------------------------------------

def record_to_json(rec):
    out = {}
    for spec in rec.thrift_spec:
        if spec is None:
            continue
        val = getattr(rec, spec[2])
        if val is not None:
            out[spec[2]] = value_to_json(val, spec[1], spec[3])
    return out


def value_to_json(val, ttype, args):
    if ttype == TType.STRUCT:
        return record_to_json(val)
    if ttype in (TType.LIST, TType.SET):
        return [value_to_json(e, args[0], args[1]) for e in val]
    if ttype == TType.MAP:
        return {str(k): value_to_json(v, args[2], args[3]) for k, v in val.items()}
    if isinstance(val, bytes):
        return val.decode("utf-8", "replace")
    return val


def record_from_json(cls, doc):
    if not isinstance(doc, dict):
        raise ValueError("%s: want an object, got %r" % (cls.__name__, doc))
    specs = {spec[2]: spec for spec in cls.thrift_spec if spec is not None}
    unknown = set(doc) - set(specs)
    if unknown:
        raise ValueError("%s has no field %s" % (cls.__name__, ", ".join(sorted(unknown))))
    return cls(**{name: value_from_json(doc[name], specs[name][1], specs[name][3]) for name in doc})


def value_from_json(doc, ttype, args):
    if ttype == TType.STRUCT:
        return record_from_json(args[0], doc)
    if ttype in (TType.LIST, TType.SET):
        return [value_from_json(e, args[0], args[1]) for e in doc]
    if ttype == TType.MAP:
        return {value_from_json(int(k) if args[0] in INT_TYPES else k, args[0], args[1]):
                value_from_json(v, args[2], args[3]) for k, v in doc.items()}
    if ttype == TType.STRING:
        return doc.encode() if args == "BINARY" else str(doc)
    if ttype == TType.BOOL:
        return bool(doc)
    if ttype == TType.DOUBLE:
        return float(doc)
    return int(doc)


def encode_record(name, doc):
    rec = record_from_json(getattr(PEER, name), doc)
    return serialize(rec, FACTORY)


def decode_request(action, body):
    """The decoded request as JSON, or raises with the reason."""
    rec = deserialize(getattr(PEER, REQUEST_RECORDS[action])(), body, FACTORY)
    rec.validate()  # every required field present
    return record_to_json(rec)


def materialize(action, reply):
    """Turns the "record" and "thrift_error" forms of a scripted reply into body bytes."""
    if reply is None or ("record" not in reply and "thrift_error" not in reply):
        return reply
    if PEER is None:
        raise ValueError("records need --peer-dir")
    out = dict(reply)
    if "record" in out:
        if action not in REPLY_RECORDS:
            raise ValueError("a record reply needs one action, not %r" % action)
        out["body_hex"] = encode_record(REPLY_RECORDS[action], out.pop("record")).hex()
    else:
        out["body_hex"] = encode_record("Error", out.pop("thrift_error")).hex()
    return out


def expectation_problem(expect, got, path=""):
    """None when every field of expect is in got with the same value, else the first mismatch."""
    if isinstance(expect, dict) and isinstance(got, dict):
        for k, v in expect.items():
            if k not in got:
                return "request field %s%s: missing" % (path, k)
            problem = expectation_problem(v, got[k], "%s%s." % (path, k))
            if problem:
                return problem
        return None
    if expect != got:
        return "request field %s: want %s, got %s" % (path.rstrip("."), json.dumps(expect), json.dumps(got))
    return None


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


def request_matches(pattern, got):
    """True when got carries pattern: every key of a pattern object is in got with a matching
    value, a pattern object matches a list when one of its elements matches, and other values
    compare equal. Map keys are texts, as in the log ({"FinishedFilePacks": {"1": {"2": {}}}})."""
    if isinstance(pattern, dict):
        if isinstance(got, list):
            return any(request_matches(pattern, e) for e in got)
        if not isinstance(got, dict):
            return False
        return all(k in got and request_matches(v, got[k]) for k, v in pattern.items())
    return pattern == got


def take_fault(action, request=None):
    with STATE.lock:
        for rule in STATE.faults:
            if rule.get("action", "*") not in ("*", action):
                continue
            if "when" in rule and not request_matches(rule["when"], request):
                continue
            if rule.get("skip", 0) > 0:
                rule["skip"] -= 1
                continue
            count = rule.get("count", 1)
            if count == 0:
                continue
            if count > 0:
                rule["count"] = count - 1
            rule["hits"] = rule.get("hits", 0) + 1
            return dict(rule)
    return None


def take_queued(action):
    with STATE.lock:
        queue = STATE.replies[action]
        if queue:
            return queue.pop(0)
        return None


# --- the per-task operation machines -------------------------------------------------------------

ACTION_LIST, ACTION_TRANSFER, ACTION_PREPARE = 0, 1, 2
FILE_PACK_FIELDS = ("SucceedCount", "SucceedBytes", "FailedCount", "FailedBytes", "SkippedCount",
                    "SkippedBytes", "NonexistentCount", "NonexistentBytes")


class TaskMachine:
    """The service's side of one task's operation checkout: Prepare? -> List -> Transfer -> Done.

    Options (all optional): "prepare" (assign Prepare first, default false), "list" (assign List,
    default true), "transfer" (assign reported file packs, default true), "resume" (fields copied
    into every List action: Prefix, StartAfter, PrefixOwnedBy, StartFilePack, StartFolderPack),
    "prepare_checkpoint" (the PrepareCheckpoint of the Prepare action), "assign_file_packs"
    ({level: [orders]} assigned for transfer from the start, as packs of an earlier lease).

    Reply rules the engine relies on: every reply to a request that carries a report of this task
    holds an action for it; while listing, the List action comes first; List is no longer assigned
    once the end of the listing was reported; a failure report ends every assignment.
    """

    def __init__(self, task_id, opts):
        self.task_id = task_id
        self.prepare = bool(opts.get("prepare", False))
        self.list = bool(opts.get("list", True))
        self.transfer = bool(opts.get("transfer", True))
        self.resume = opts.get("resume") or {}
        self.prepare_checkpoint = opts.get("prepare_checkpoint")
        self.prepare_finished = False
        self.assigned = False                   # an action of this task was handed out
        self.assigned_at = None                 # wall-clock seconds of the first one
        self.list_finished = False
        self.list_finished_at = None            # wall-clock seconds the listing's end came
        self.failed = None                      # {"action": n, "message": text}
        self.file_packs = []                    # [level, order] in report order
        self.folder_packs = []                  # [level, order] in report order
        self.finished = {}                      # "level-order" -> counters
        self.checkpoints = []                   # PrepareCheckpoint records in report order
        self.list_reports = []                  # the List ExecutingActions in arrival order
        for level, orders in (opts.get("assign_file_packs") or {}).items():
            for order in orders:
                self.file_packs.append([int(level), int(order)])

    def take_report(self, act):
        """Applies one ExecutingAction of this task; True when it was a report (not a bare poll)."""
        kind = act.get("Action", 0)
        if act.get("IsFailed"):
            self.failed = {"action": kind, "message": act.get("ErrorMessage", "")}
            return True
        if kind == ACTION_TRANSFER:
            for level, orders in (act.get("FinishedFilePacks") or {}).items():
                for order, counters in orders.items():
                    self.finished["%s-%s" % (level, order)] = {f: counters.get(f, 0) for f in FILE_PACK_FIELDS}
            return True
        if kind == ACTION_PREPARE:
            if act.get("PrepareCheckpoint") is not None:
                self.checkpoints.append(act["PrepareCheckpoint"])
                for order in (act["PrepareCheckpoint"].get("PrepareFilePacks") or {}):
                    self.add_file_pack(-1, int(order))
            if act.get("IsPrepareFinished"):
                self.prepare_finished = True
            return True
        self.list_reports.append(act)
        for level, orders in (act.get("FinishedFilePacks") or {}).items():
            for order in sorted(orders, key=int):
                self.add_file_pack(int(level), int(order))
        for level, orders in (act.get("FinishedFolderPacks") or {}).items():
            for order in orders:
                self.folder_packs.append([int(level), int(order)])
        if act.get("IsListFinished"):
            if not self.list_finished:
                self.list_finished_at = time.time()
            self.list_finished = True
        return True

    def add_file_pack(self, level, order):
        if [level, order] not in self.file_packs:
            self.file_packs.append([level, order])

    def open_file_packs(self):
        out = {}
        for level, order in self.file_packs:
            if "%d-%d" % (level, order) not in self.finished:
                out.setdefault(str(level), []).append(order)
        return out

    def status(self):
        if self.failed:
            return "Failed"
        if (self.list_finished or not self.list) and not self.open_file_packs() and \
                (self.prepare_finished or not self.prepare):
            return "Finished"
        return "Transferring"

    def actions(self, reported):
        if self.failed:
            return []
        out = []
        if self.prepare and not self.prepare_finished:
            act = {"TaskId": self.task_id, "Action": ACTION_PREPARE}
            if self.prepare_checkpoint is not None:
                act["PrepareCheckpoint"] = self.prepare_checkpoint
            out.append(act)
        elif self.list and not self.list_finished:
            act = {"TaskId": self.task_id, "Action": ACTION_LIST}
            act.update(self.resume)
            out.append(act)
        packs = self.open_file_packs() if self.transfer else {}
        if packs or (reported and not out):
            out.append({"TaskId": self.task_id, "Action": ACTION_TRANSFER, "AssignedFilePacks": packs})
        if out and not self.assigned:
            self.assigned, self.assigned_at = True, time.time()
        return out

    def state(self):
        return {"task_id": self.task_id, "status": self.status(), "failed": self.failed,
                "assigned": self.assigned, "assigned_at": self.assigned_at,
                "list_finished_at": self.list_finished_at, "list_finished": self.list_finished, "prepare_finished": self.prepare_finished,
                "file_packs": self.file_packs, "folder_packs": self.folder_packs,
                "finished": self.finished, "checkpoints": self.checkpoints,
                "list_reports": self.list_reports, "open_file_packs": self.open_file_packs()}


def machine_reply(request):
    """The CheckoutOperation reply of the task machines, or None when no task is set up."""
    with STATE.lock:
        if not STATE.tasks:
            return None
        reported = set()
        for act in (request or {}).get("ExecutingActions") or []:
            machine = STATE.tasks.get(act.get("TaskId"))
            if machine is not None and machine.take_report(act):
                reported.add(machine.task_id)
        actions = []
        for task_id in sorted(STATE.tasks):
            actions.extend(STATE.tasks[task_id].actions(task_id in reported))
        body = encode_record("CheckoutOperationResp", {"AssignedActions": actions})
    return {"status": 200, "body_hex": body.hex()}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-zelm"
    disable_nagle_algorithm = True  # a reply is one write anyway; never hold it back

    def log_message(self, fmt, *args):
        pass

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def send(self, status, body, content_type="application/x-thrift", truncate=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) + (16 if truncate else 0)))
        # Head and body leave in one write: a second small segment would wait for the client's
        # delayed ACK of the first.
        self._headers_buffer.append(b"\r\n" + body)
        self.flush_headers()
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
                try:
                    replies = [materialize(action, r) for r in doc.get("replies", [])]
                    fallback = materialize(action, doc.get("default"))
                except Exception as e:  # a bad script is the test's fault: say why
                    return self.send_json(400, {"error": "bad reply: %s" % e})
                STATE.replies[action].extend(replies)
                if "default" in doc:
                    STATE.defaults[action] = fallback
                return self.send_json(200, {})
            if path == "/__admin/script" and method == "DELETE":
                STATE.replies = {a: [] for a in ACTIONS}
                STATE.defaults = {}
                return self.send_json(200, {})
            if path == "/__admin/faults" and method == "POST":
                try:
                    rule = materialize(doc.get("action", "*"), dict(doc))
                except Exception as e:
                    return self.send_json(400, {"error": "bad rule: %s" % e})
                rule["id"] = STATE.next_fault_id
                STATE.next_fault_id += 1
                STATE.faults.append(rule)
                return self.send_json(200, {"id": rule["id"]})
            if path == "/__admin/faults" and method == "GET":
                return self.send_json(200, {"faults": STATE.faults})
            if path == "/__admin/faults" and method == "DELETE":
                STATE.faults = []
                return self.send_json(200, {})
            if path == "/__admin/log" and method == "GET":
                return self.send_json(200, {"entries": STATE.log})
            if path == "/__admin/log" and method == "DELETE":
                STATE.log = []
                return self.send_json(200, {})
            if path == "/__admin/tasks" and method == "POST":
                if PEER is None:
                    return self.send_json(400, {"error": "task machines need --peer-dir"})
                task_id = int(doc["task_id"])
                STATE.tasks[task_id] = TaskMachine(task_id, doc)
                return self.send_json(200, {})
            if path == "/__admin/tasks" and method == "GET":
                return self.send_json(200, {"tasks": {str(k): v.state() for k, v in STATE.tasks.items()}})
            if path == "/__admin/tasks" and method == "DELETE":
                STATE.tasks = {}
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
        if PEER is not None:
            try:
                entry["request"] = decode_request(action, body)
            except Exception as e:
                entry["request_error"] = str(e)
                return 400, error_document(action, 100004, "InvalidParameter",
                                           "bad request body: %s" % e), "application/json", None
        reply = take_fault(action, entry.get("request")) or take_queued(action)
        if reply is None and action == "CheckoutOperation":
            reply = machine_reply(entry.get("request"))
        if reply is None:
            with STATE.lock:
                reply = STATE.defaults.get(action)
        if reply is None:
            return 501, error_document(action, 100005, "NotScripted", "no reply scripted"), \
                "application/json", None
        if "expect" in reply:
            problem = expectation_problem(reply["expect"], entry.get("request"))
            entry["expect"] = problem or "ok"
            if problem:
                return 400, error_document(action, 100010, "ExpectationFailed", problem), \
                    "application/json", reply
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
    """Accepts on a plain socket with a deep backlog and does each TLS handshake in the
    connection's own thread, so many agents connecting at once never wait for one another."""
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128
    tls = None  # the server's ssl.SSLContext, set before serving
    HANDSHAKE_TIMEOUT = 10

    def finish_request(self, request, client_address):
        request.settimeout(self.HANDSHAKE_TIMEOUT)
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            request.close()  # a client that gave up or spoke no TLS
            return
        request.settimeout(None)
        self.RequestHandlerClass(request, client_address, self)

    def shutdown_request(self, request):
        try:
            super().shutdown_request(request)
        except OSError:
            pass


def main():
    global STATE, PEER
    p = argparse.ArgumentParser()
    p.add_argument("--tls-cert", required=True)
    p.add_argument("--tls-key", required=True)
    p.add_argument("--region", default="cn-test-1")
    p.add_argument("--service", default="zelm")
    p.add_argument("--key", action="append", default=[], help="ak:sk or ak:sk:token")
    p.add_argument("--max-lifetime", type=float, default=300)
    p.add_argument("--peer-dir", default="", help="directory of the python3-thrift module manage_peer")
    args = p.parse_args()
    if args.peer_dir:
        sys.path.insert(0, args.peer_dir)
        from manage_peer import ttypes
        PEER = ttypes
    STATE = State(args.region, args.service)
    for k in args.key:
        parts = k.split(":")
        STATE.keys[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")

    httpd = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.tls_cert, args.tls_key)
    httpd.tls = ctx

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
