#!/usr/bin/python3
"""End-to-end harness: one migration through the real `zelm-agent` executable and its watchdog.

Everything runs on 127.0.0.1 under a temporary directory that is HOME and the working
directory of the agent (its logs and control sockets land there):
  - the fake management service (testing/fake_zelm/fake_zelm.py, HTTPS with a test CA that the
    agent trusts through SSL_CERT_FILE), whose task machine drives List -> Transfer -> Done;
  - the kov sink (BUILD/kov_sink), the target store: it keeps sizes, CRC-64s, metadata and the
    number of stores of every key, never the bytes;
  - the fake kov store (testing/fake_kov/fake_kov.py), the checkpoint bucket of the pack store
    (the pack store reads its packs back, which the sink cannot answer);
  - `zelm-agent start --conf F` (agent + watchdog) and `zelm-agent stop`.
python3 standard library only; CRC-64 uses crcmod when importable, else pure Python for small
files and `zelm-agent crc64 --file` for large ones. Not thread-safe: one Harness per thread.

API
  h = Harness(build_dir=None, keep=False, log=None, agent_prefix=None)
        build_dir: default $ZELM_BUILD, else <repo>/build. keep: leave the work dir in place.
        log: a callable taking one line (default: stderr). agent_prefix: argv put before
        `zelm-agent start` (e.g. setpriv to run the agent with fewer capabilities).
  with Harness(...) as h: ...        start() on enter, close() on exit (always).
  h.start()                           CA, fake zelm, sink, checkpoint store. Idempotent.
  h.add_task(source_dir, task_id=7, bucket="dst", overwrite="Force", task_config=None,
             running_config=None, machine=None, target_prefix=None)
        Scripts CheckoutTask to hand out a LocalFS task of source_dir into the sink's bucket
        (created) and sets up the task machine. task_config / running_config are merged into
        the TaskConfig / RunningConfig records; machine into the TaskMachine options.
        Call it before or after start_agent (the agent polls every second).
  h.add_task_address(task_id, source_address, bucket=..., ...)  the same for any source
        address record ({"ProtocolType": .., "AddressAccessConfig": {..}}).
        create_bucket=False leaves the destination bucket out of the sink (writes get 404).
  h.write_config(**task_settings)     the agent's YAML; task_settings go under "task:"
        (e.g. work_pool_size=64, enable_rate_limiter=True). start_agent writes it when missing.
  h.start_agent(**task_settings)      `zelm-agent start`; waits until both control sockets
        answer /health.
  h.stop_agent()                      `zelm-agent stop`, then kills whatever is left (by pid,
        only processes whose command line names this harness's configuration file).
  h.agent_pids() -> {"agent": pid|None, "watchdog": pid|None}
  h.healthy(which="agent"|"watchdog") -> bool
  h.tasks() -> {"<id>": state}        GET /__admin/tasks of the fake service (see TaskMachine).
  h.task(task_id) -> state | None
  h.objects(bucket="dst") -> {key: {"size", "crc64" (int), "stores", "metadata", ...}}
  h.wait_task(task_id, timeout, progress=None, expect_objects=None) -> state
        polls until the machine's status is "Finished" or "Failed" (and, with expect_objects,
        until that many objects are in the bucket); progress(state, objects, bytes) is called
        every 0.1 s (POLL_S, counted from the start, the requests' own time included).
        Raises HarnessError on time-out, naming the last state.
  h.totals(bucket="dst") -> {"count", "bytes", "first_upload_us", "last_upload_us",
        "idle_gaps_us"} the bucket's totals from the sink, without its object list (the upload
        times and pauses of more than 0.5 s between stores are the sink's, of every bucket).
  task_phase(state) -> "starting" | "listing" | "transferring" | "finished" | "failed"
        what the agent is doing with a task, as the service's task machine saw it.
  h.wait_mid_transfer(task_id, files, low=0.15, high=0.6, timeout=25) -> stored files
        waits for the listing's end with between low and high of `files` stored (slow the
        transfer with running_config={"BandwidthQuota": B} and enable_rate_limiter=True).
  h.verify(source_dir, bucket="dst", prefix="") -> Verification
        every regular file under source_dir must be in the bucket under prefix + its relative
        path with equal size and CRC-64, every directory below it as the empty object
        "<relative path>/"; .objects, .bytes, .files (expected objects), .missing,
        .mismatched, .extra, .ok, .summary().
  h.zelm(method, path, body=None) / h.add_zelm_fault(rule) / h.clear_zelm_faults()
  h.zelm_faults() -> rules              the service's fault rules with their hits.
  h.zelm_log() -> entries               the fake service's request log.
  h.sink_admin(method, path, body=None)  the sink's admin endpoint.
  h.put_checkpoint_object(key, text)     stores a text object in the checkpoint bucket (key
        lists of a task's ListIncludeFileKeys).
  h.pack_entries(task_id) -> [entry]   every entry of the task's packs as last saved in the
        checkpoint bucket ("key" decoded; "state": 1 migrated, -1 failed; "err_msg").
  h.failed_entry(task_id, key) -> entry | None   the entry of key in the failed state.
  h.agent_log_tail(n=40) -> str          the last lines of the agent's log files.
  h.close()                            stops the agent, the peers, removes the work dir.
  report(fails) -> int                 prints a scenario's failures and verdict; its exit status.
  run_scenario(body, prefix, build_dir) -> int   body(h, src, fails) with a started harness and
                                         a fresh source directory; the log tail on failure;
                                         report(fails).
  h.wait_task_into(task_id, timeout, fails) -> state | None   wait_task, a time-out recorded
                                         in fails (without the log tail) instead of raised.
  crc64_file(path, agent_bin=None) -> int   CRC-64/ECMA of a file, as the store reports it.
  source_files(root, dirs=True) -> {key: path}   the objects a LocalFS task of root makes.
  write_blobs(root, files, size, dirs=2)          random files part<i>/blob<n>.bin.

Notes
  - Service script: Ping answers PingIntervalS 1, PingActiveRounds 2; CheckoutTask hands out
    every added task ("Transferring", CheckoutTaskIntervalS 1) with its RunningConfig (pack
    store = the checkpoint bucket, Concurrency 1, BandwidthQuota 0 unless overridden);
    CheckoutOperation is answered by the task machines. add_task re-scripts these defaults
    (queued script replies are dropped; fault rules stay).
  - The agent uploads to its configured kov_endpoint (the sink), whatever the task's
    destination names; the destination bucket is created in the sink by add_task.
  - Faults are injected at the service (add_zelm_fault), at the sink through its fault rules
    (sink_admin("POST", "/__admin/faults", rule); see testing/kov_sink/sink_faults.h) or by
    killing processes. A local directory becomes one empty object "dir/" per directory.
  - Teardown is reliable: close() runs on exit of the with-block, at interpreter exit and on
    SIGTERM/SIGHUP; a reaper process in its own session kills the agent's processes and
    removes the work dir even when the harness itself is killed with SIGKILL.
"""

import atexit
import faulthandler
import http.client
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHON = "/usr/bin/python3"
AGENT_ID = 42
ZELM_AK, ZELM_SK, REGION = "E2EAK", "E2ESK", "cn-test-1"
PACK_AK, PACK_SK, PACK_TOKEN = "PACKAK", "PACKSK", "PACKTOKEN"
TARGET_AK, TARGET_SK = "DSTAK", "DSTSK"
CKPT_BUCKET = "ckpt"
POLL_S = 0.1  # how often wait_task looks at the task and the bucket

# A scenario that runs into ctest's time limit is killed without a word of where it waited: the
# stacks of its threads are printed 10 s before that limit (ZELM_E2E_TIME_LIMIT, seconds, set by
# the build for each scenario).
_TIME_LIMIT = float(os.environ.get("ZELM_E2E_TIME_LIMIT", "0") or 0)
if _TIME_LIMIT > 20 and __name__ != "__main__":  # not in the reaper (this file run)
    faulthandler.dump_traceback_later(_TIME_LIMIT - 10, exit=False)


class HarnessError(Exception):
    pass


# --- CRC-64/ECMA (the reflected ECMA-182 polynomial, as the store reports it) ---------------

_POLY = 0xC96C5795D7870F42
_MASK = 0xFFFFFFFFFFFFFFFF
_TABLE = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ _POLY if _c & 1 else _c >> 1
    _TABLE.append(_c)
PURE_PYTHON_LIMIT = 4 << 20  # larger files go to the agent's own crc64 command

try:  # an optional C implementation (python3-crcmod, installed by scripts/install-deps)
    import crcmod as _crcmod
    _FAST = _crcmod.mkCrcFun(0x142F0E1EBA9EA3693, initCrc=0, rev=True, xorOut=_MASK)
except ImportError:
    _FAST = None


def crc64_bytes(data, crc=0):
    crc ^= _MASK
    table = _TABLE
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ _MASK


def task_phase(state):
    """What the agent does with a task, from the task machine's state: "starting" until the
    service hands out the task's first action, "listing" until the agent reports the listing's end,
    "transferring" until every pack is done, then "finished" (or "failed")."""
    if not state:
        return "starting"
    if state["status"] in ("Finished", "Failed"):
        return state["status"].lower()
    if not state["assigned"]:
        return "starting"
    if not state["list_finished"]:
        return "listing"
    return "transferring"


def report(fails):
    """Prints a scenario's failures and its verdict; the exit status: 0 when fails is empty."""
    for f in fails:
        print("FAIL " + f)
    print("ok" if not fails else "FAILED")
    return 1 if fails else 0


def run_scenario(body, prefix="zelm_e2e_", build_dir=None):
    """Runs body(h, src, fails) with a started Harness and a fresh source directory src, prints
    the agent's log tail when a failure was recorded, removes src; the exit status of
    report(fails)."""
    src = tempfile.mkdtemp(prefix=prefix)
    fails = []
    try:
        with Harness(build_dir) as h:
            body(h, src, fails)
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(src, ignore_errors=True)
    return report(fails)


def crc64_file(path, agent_bin=None):
    if _FAST is not None:
        crc = 0
        with open(path, "rb") as f:
            while True:
                chunk = f.read(8 << 20)
                if not chunk:
                    return crc
                crc = _FAST(chunk, crc)
    if os.path.getsize(path) <= PURE_PYTHON_LIMIT or agent_bin is None:
        with open(path, "rb") as f:
            return crc64_bytes(f.read())
    out = subprocess.run([agent_bin, "crc64", "--file", path], capture_output=True, text=True,
                         timeout=120, cwd=os.path.dirname(path) or ".")
    if out.returncode != 0:
        raise HarnessError("crc64 of %s failed: %s" % (path, out.stderr.strip()))
    return int(out.stdout.strip().split()[-1])


# --- peers -----------------------------------------------------------------------------------

class Peer:
    """A server process that prints "PORT n" and ends when its standard input closes."""

    def __init__(self, name, argv, log_path, env=None, cwd=None):
        self.name = name
        self.log_file = open(log_path, "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log_file, env=env, cwd=cwd)
        line = self._read_line(20)
        if not line.startswith("PORT "):
            self.stop()
            raise HarnessError("%s did not start (%r), see %s" % (name, line, log_path))
        self.port = int(line.split()[1])

    def _read_line(self, timeout):
        box = []
        t = threading.Thread(target=lambda: box.append(self.proc.stdout.readline()), daemon=True)
        t.start()
        t.join(timeout)
        return box[0].decode(errors="replace").strip() if box else ""

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.log_file.close()


class _Admin:
    """The GETs of one peer's admin endpoint over one kept-alive connection, made again once on
    a fresh connection when the kept one was closed: a poll every 0.1 s then costs a request,
    not a connect (and a TLS handshake). Other methods go through _http."""

    def __init__(self, port, context=None, timeout=10):
        self.port, self.context, self.timeout = port, context, timeout
        self.conn = None
        self.lock = threading.Lock()

    def _connect(self):
        if self.context is not None:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=self.timeout,
                                               context=self.context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)

    def get(self, path):
        with self.lock:
            for attempt in (0, 1):
                fresh = self.conn is None
                if fresh:
                    self.conn = self._connect()
                try:
                    self.conn.request("GET", path)
                    r = self.conn.getresponse()
                    raw = r.read()
                except (http.client.HTTPException, OSError):
                    self.conn.close()
                    self.conn = None
                    if fresh or attempt:
                        raise
                    continue
                if r.will_close:
                    self.conn.close()
                    self.conn = None
                if r.status >= 400:
                    raise HarnessError("GET %s://127.0.0.1:%d%s: %d %s" % (
                        "https" if self.context is not None else "http", self.port, path,
                        r.status, raw[:300]))
                return json.loads(raw) if raw else {}

    def close(self):
        with self.lock:
            if self.conn is not None:
                self.conn.close()
                self.conn = None


def _http(method, url, body=None, context=None, timeout=10):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method)
    if data is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(req, timeout=timeout, context=context) as r:
            raw = r.read()
    except urllib.error.HTTPError as e:
        raise HarnessError("%s %s: %d %s" % (method, url, e.code, e.read()[:300]))
    return json.loads(raw) if raw else {}


class Verification:
    def __init__(self):
        self.objects = 0        # source files found in the bucket with equal size and CRC-64
        self.bytes = 0
        self.files = 0          # objects expected: the source's files and directories
        self.missing = []       # keys not in the bucket
        self.mismatched = []    # (key, why)
        self.extra = []         # keys in the bucket under prefix that are no source file

    @property
    def ok(self):
        return not self.missing and not self.mismatched and not self.extra and self.files > 0

    def summary(self):
        parts = ["%d of %d objects verified" % (self.objects, self.files)]
        if self.missing:
            parts.append("%d missing (first: %s)" % (len(self.missing), self.missing[0]))
        if self.mismatched:
            key, why = self.mismatched[0]
            parts.append("%d mismatched (first: %s: %s)" % (len(self.mismatched), key, why))
        if self.extra:
            parts.append("%d unexpected objects (first: %s)" % (len(self.extra), self.extra[0]))
        if self.files == 0:
            parts.append("the source holds no file")
        return ", ".join(parts)


def write_blobs(root, files, size, dirs=2):
    """files random files of size bytes, spread over dirs directories "part<i>" of root."""
    for i in range(files):
        d = os.path.join(root, "part%d" % (i % dirs))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "blob%04d.bin" % i), "wb") as f:
            f.write(os.urandom(size))


def source_files(root, dirs=True):
    """{relative key: absolute path} of every regular file under root (links not followed) and,
    with dirs, of every directory below root as "<relative path>/" (stored as an empty object)."""
    out = {}
    for dirpath, subdirs, files in os.walk(root):
        if dirs:
            for name in subdirs:
                path = os.path.join(dirpath, name)
                if not os.path.islink(path):
                    out[os.path.relpath(path, root).replace(os.sep, "/") + "/"] = path
        for name in files:
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            out[os.path.relpath(path, root).replace(os.sep, "/")] = path
    return out


# --- the agent's processes --------------------------------------------------------------------

def _argv_of(pid):
    """The command line of process PID; None once no process holds the pid."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return None


def _is_own(argv, agent_bin, conf):
    return bool(argv) and argv[0] == agent_bin and conf in argv


def own_processes(agent_bin, conf):
    """(pid, argv) of the agent processes started with this configuration file."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        argv = _argv_of(int(name))
        if _is_own(argv, agent_bin, conf):
            found.append((int(name), argv))
    return found


def signal_own_process(pid, agent_bin, conf, sig):
    """Sends SIG to PID only while it is an agent process of this configuration file; False
    when it is not (it ended, and its pid may be another program's by now). The process is
    held by a pid descriptor while its command line is read, so that the signal reaches the
    process checked, or none."""
    if not isinstance(pid, int) or pid <= 0:
        return False
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return False
    try:
        if not _is_own(_argv_of(pid), agent_bin, conf):
            return False
        signal.pidfd_send_signal(fd, sig)
        return True
    except ProcessLookupError:
        return False
    finally:
        os.close(fd)


def kill_own_processes(agent_bin, conf):
    """SIGKILL to the processes of own_processes until none is left (the agent and the watchdog
    restart each other); False when some survived."""
    for _ in range(50):
        procs = own_processes(agent_bin, conf)
        if not procs:
            return True
        # The list is as old as the scan of /proc: each pid is checked again as it is signalled.
        for pid, _argv in procs:
            signal_own_process(pid, agent_bin, conf, signal.SIGKILL)
        time.sleep(0.1)
    return not own_processes(agent_bin, conf)


def reaper_main(work, conf, agent_bin, keep):
    """The reaper process: waits until the harness's end closes its standard input (however the
    harness ended, even by SIGKILL), then kills the agent's processes and removes the work dir."""
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    kill_own_processes(agent_bin, conf)
    if keep != "keep":
        shutil.rmtree(work, ignore_errors=True)
    return 0


# --- the harness -----------------------------------------------------------------------------

_LIVE = set()


def _close_all():
    for h in list(_LIVE):
        h.close()


atexit.register(_close_all)


def _on_signal(signum, _frame):
    _close_all()
    sys.exit(128 + signum)


for _sig in (signal.SIGTERM, signal.SIGHUP):
    try:
        signal.signal(_sig, _on_signal)
    except (ValueError, OSError):  # not the main thread
        pass


class Harness:
    def __init__(self, build_dir=None, keep=False, log=None, agent_prefix=None):
        self.build = os.path.abspath(build_dir or os.environ.get("ZELM_BUILD") or
                                     os.path.join(REPO, "build"))
        self.agent_bin = os.path.join(self.build, "zelm-agent")
        self.sink_bin = os.path.join(self.build, "kov_sink")
        self.peer_dir = os.path.join(self.build, "manage_peer", "py")
        self.keep = keep
        self.agent_prefix = list(agent_prefix or [])
        self.log = log or (lambda line: print(line, file=sys.stderr, flush=True))
        self.work = None
        self.zelm_peer = self.sink = self.ckpt = None
        self.tls = None
        self.zelm_admin = self.sink_get = None  # kept-alive admin GETs (_Admin)
        self.reaper = None
        self.buckets = set()
        self.task_infos = {}
        self.running_configs = {}
        self.started = False
        self.closed = False
        # Set in the environment of the agent's commands (and so of its processes).
        self.extra_env = {}
        self.log_level = "INFO"  # log_level of the configuration write_config writes

    # -- set-up ------------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        if self.started:
            return self
        for path, what in ((self.agent_bin, "the agent"), (self.sink_bin, "the kov sink"),
                           (os.path.join(self.peer_dir, "manage_peer", "ttypes.py"),
                            "the python peer of the management records (target manage_peer_py)")):
            if not os.path.exists(path):
                raise HarnessError("%s is not built: %s is missing" % (what, path))
        self.work = tempfile.mkdtemp(prefix="zelm_e2e_")
        _LIVE.add(self)
        self.started = True
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.conf = os.path.join(self.home, "agent.yaml")
        # Cleans up after a harness that dies without close() (a time-out's SIGKILL): in a
        # session of its own, so a kill of this process group leaves it running.
        self.reaper = subprocess.Popen(
            [PYTHON, os.path.abspath(__file__), "--reaper", self.work, self.conf, self.agent_bin,
             "keep" if self.keep else "remove"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self._make_ca()
        self.zelm_peer = Peer("fake zelm", [
            PYTHON, os.path.join(REPO, "testing/fake_zelm/fake_zelm.py"),
            "--tls-cert", self.ca_dir + "/srv.pem", "--tls-key", self.ca_dir + "/srv.key",
            "--region", REGION, "--key", "%s:%s" % (ZELM_AK, ZELM_SK),
            "--peer-dir", self.peer_dir, "--max-lifetime", "86400"],
            os.path.join(self.work, "fake_zelm.log"))
        self.sink = Peer("kov sink", [self.sink_bin, "--port", "0", "--stdin-watch",
                                      "--region", REGION, "--max-lifetime", "86400"],
                         os.path.join(self.work, "kov_sink.log"))
        self.ckpt = Peer("checkpoint store", [
            PYTHON, os.path.join(REPO, "testing/fake_kov/fake_kov.py"), "--region", REGION,
            "--key", "%s:%s:%s" % (PACK_AK, PACK_SK, PACK_TOKEN), "--bucket", CKPT_BUCKET,
            "--max-lifetime", "86400"], os.path.join(self.work, "fake_kov.log"))
        self.tls = ssl.create_default_context(cafile=self.ca_dir + "/ca.pem")
        self.zelm_admin = _Admin(self.zelm_peer.port, context=self.tls)
        self.sink_get = _Admin(self.sink.port, timeout=60)
        self._script_checkout()
        self.log("e2e: work dir %s; fake zelm :%d, kov sink :%d, checkpoint store :%d" %
                 (self.work, self.zelm_peer.port, self.sink.port, self.ckpt.port))
        return self

    def _make_ca(self):
        self.ca_dir = os.path.join(self.work, "ca")
        os.makedirs(self.ca_dir)
        steps = [
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
             "-out", "ca.pem", "-days", "1", "-subj", "/CN=e2e-test-ca"],
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out",
             "srv.csr", "-subj", "/CN=127.0.0.1"],
            ["openssl", "x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "srv.pem", "-days", "1", "-extfile", "ext.cnf"],
        ]
        with open(os.path.join(self.ca_dir, "ext.cnf"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        for argv in steps:
            r = subprocess.run(argv, cwd=self.ca_dir, capture_output=True, timeout=60)
            if r.returncode != 0:
                raise HarnessError("openssl failed: %s" % r.stderr.decode(errors="replace")[-300:])

    # -- admin endpoints ---------------------------------------------------------------------

    def zelm(self, method, path, body=None):
        if method == "GET" and body is None:
            return self.zelm_admin.get(path)
        return _http(method, "https://127.0.0.1:%d%s" % (self.zelm_peer.port, path), body,
                     context=self.tls)

    def add_zelm_fault(self, rule):
        return self.zelm("POST", "/__admin/faults", rule)["id"]

    def zelm_faults(self):
        return self.zelm("GET", "/__admin/faults")["faults"]

    def clear_zelm_faults(self):
        self.zelm("DELETE", "/__admin/faults")

    def zelm_log(self):
        return self.zelm("GET", "/__admin/log")["entries"]

    def sink_admin(self, method, path, body=None):
        if method == "GET" and body is None:
            return self.sink_get.get(path)
        return _http(method, "http://127.0.0.1:%d%s" % (self.sink.port, path), body, timeout=60)

    def put_checkpoint_object(self, key, text):
        _http("POST", "http://127.0.0.1:%d/__admin/seed" % self.ckpt.port,
              {"bucket": CKPT_BUCKET, "texts": {key: text}})

    def pack_entries(self, task_id):
        prefix = "task%d/file" % task_id
        base = "http://127.0.0.1:%d" % self.ckpt.port
        entries = _http("GET", base + "/__admin/journal")["entries"]
        names = sorted({e["key"] for e in entries if e.get("method") == "PUT" and
                        e.get("bucket") == CKPT_BUCKET and e.get("key", "").startswith(prefix)})
        out = []
        for name in names:
            pack = _http("GET", "%s/__admin/object?bucket=%s&key=%s" % (
                base, CKPT_BUCKET, urllib.request.quote(name, safe="")))
            for entry in pack.get("objs_list") or []:
                entry["key"] = urllib.request.unquote(entry["key"])
                out.append(entry)
        return out

    def failed_entry(self, task_id, key):
        for entry in self.pack_entries(task_id):
            if entry["key"] == key and entry.get("state") == -1:
                return entry
        return None

    def tasks(self):
        return self.zelm("GET", "/__admin/tasks")["tasks"]

    def task(self, task_id):
        return self.tasks().get(str(task_id))

    def objects(self, bucket="dst"):
        doc = self.sink_admin("GET", "/__admin/objects?bucket=" + urllib.request.quote(bucket))
        out = {}
        for o in doc["objects"]:
            o = dict(o)
            o["crc64"] = int(o["crc64"])
            out[o["key"]] = o
        return out

    # -- the task ----------------------------------------------------------------------------

    def add_task(self, source_dir, task_id=7, **kw):
        address = {"ProtocolType": "LocalFS",
                   "AddressAccessConfig": {"LocalFs": {"BasePath": os.path.abspath(source_dir)}}}
        return self.add_task_address(task_id, address, **kw)

    def add_task_address(self, task_id, source_address, bucket="dst", overwrite="Force",
                         task_config=None, running_config=None, machine=None,
                         target_prefix=None, create_bucket=True):
        if create_bucket and bucket not in self.buckets:
            self.sink_admin("POST", "/__admin/buckets", {"name": bucket})
            self.buckets.add(bucket)
        cfg = {"SkipArchiveObject": False, "OverwritePolicy": overwrite}
        if target_prefix:
            cfg["TargetPrefix"] = target_prefix
        cfg.update(task_config or {})
        self.task_infos[task_id] = {
            "TaskId": task_id, "TaskStatus": "Transferring", "TaskConfig": cfg,
            "TaskSource": source_address,
            "TaskDestination": {"ProtocolType": "Kov", "AddressAccessConfig": {"Kov": {
                "Ak": TARGET_AK, "Sk": TARGET_SK, "Region": REGION, "Bucket": bucket,
                "Endpoint": self.sink_endpoint()}}}}
        rc = {"TaskId": task_id, "Concurrency": 1, "BandwidthQuota": 0,
              "PackStorageConfig": {
                  "Region": REGION, "Endpoint": "http://127.0.0.1:%d" % self.ckpt.port,
                  "Bucket": CKPT_BUCKET, "Prefix": "task%d/" % task_id,
                  "PrefixFailed": "failed%d/" % task_id, "PrefixFilter": "filter%d/" % task_id,
                  "Credential": {"Ak": PACK_AK, "Sk": PACK_SK, "Token": PACK_TOKEN}}}
        rc.update(running_config or {})
        self.running_configs[task_id] = rc
        opts = {"task_id": task_id}
        opts.update(machine or {})
        self.zelm("POST", "/__admin/tasks", opts)
        self._script_checkout()

    def _script_checkout(self):
        self.zelm("DELETE", "/__admin/script")  # drops Ping too: script it again
        self.zelm("POST", "/__admin/script", {"action": "Ping", "default": {
            "status": 200, "record": {"CurrentAgentVersion": 1, "PingIntervalS": 1,
                                      "PingActiveRounds": 2}}})
        record = {"CheckoutTaskIntervalS": 1, "ServerStartTime": 1700000000,
                  "TaskInfos": [self.task_infos[k] for k in sorted(self.task_infos)],
                  "RunningConfigs": [self.running_configs[k] for k in sorted(self.running_configs)]}
        self.zelm("POST", "/__admin/script", {"action": "CheckoutTask",
                                              "default": {"status": 200, "record": record}})
        # Before any task is set up the operation checkout hands out nothing.
        self.zelm("POST", "/__admin/script", {"action": "CheckoutOperation",
                                              "default": {"status": 200, "record": {}}})

    def sink_endpoint(self):
        return "http://127.0.0.1:%d" % self.sink.port

    # -- the agent ---------------------------------------------------------------------------

    def write_config(self, pprof_port=None, debug_port=None, debug_host=None, **task_settings):
        """Writes the agent's configuration; pprof_port switches the profiling server on and
        debug_port the debug endpoint (each on 127.0.0.1 at that port, the debug endpoint on
        debug_host when given)."""
        task = {"kov_endpoint": self.sink_endpoint(), "work_pool_size": 64,
                "scanner_work_num": 4, "save_check_point_interval_sec": 120}
        task.update(task_settings)
        lines = [
            "agent_id: '%d'" % AGENT_ID,
            "api_config:",
            "  ak: '%s'" % ZELM_AK,
            "  sk: '%s'" % ZELM_SK,
            "  region: '%s'" % REGION,
            "  endpoint: 'https://127.0.0.1:%d'" % self.zelm_peer.port,
            "log_conf:",
            "  log_path: '%s/logs'" % self.home,
            "  log_level: '%s'" % self.log_level,
            "pprof:",
            "  enable: %s" % ("true" if pprof_port else "false"),
            "  port: %d" % (pprof_port or 0),
            "debug:",
            "  enable: %s" % ("true" if debug_port else "false"),
            "  port: %d" % (debug_port or 0),
        ] + (["  host: '%s'" % debug_host] if debug_host else []) + [
            "task:",
        ]
        for k, v in task.items():
            if isinstance(v, bool):
                v = "true" if v else "false"
            elif isinstance(v, str):
                v = "'%s'" % v
            lines.append("  %s: %s" % (k, v))
        tmp = self.conf + ".tmp"
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, self.conf)

    def _env(self):
        env = dict(os.environ)
        env["HOME"] = self.home
        env["SSL_CERT_FILE"] = self.ca_dir + "/ca.pem"
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                  "ALL_PROXY"):
            env.pop(k, None)
        env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost"
        env.update(self.extra_env)
        return env

    def _agent_cmd(self, *args, timeout=30, prefix=()):
        """Runs one command of the executable; its output goes to a file, since `start` leaves
        a detached process behind that would keep a pipe open."""
        out_path = os.path.join(self.work, "agent_cmd.out")
        with open(out_path, "wb") as out:
            r = subprocess.run(list(prefix) + [self.agent_bin] + list(args), cwd=self.home,
                               env=self._env(),
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                               timeout=timeout)
        with open(out_path, "rb") as f:
            r.output = f.read().decode(errors="replace")
        return r

    def start_agent(self, **task_settings):
        if task_settings or not os.path.exists(self.conf):
            self.write_config(**task_settings)
        r = self._agent_cmd("start", "--conf", self.conf, prefix=self.agent_prefix)
        if r.returncode != 0:
            raise HarnessError("zelm-agent start failed (%d): %s" % (r.returncode, r.output))
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.healthy("agent") and self.healthy("watchdog"):
                return
            time.sleep(0.1)
        raise HarnessError("the agent did not come up within 15 s; log:\n" + self.agent_log_tail())

    def healthy(self, which="agent"):
        sock = os.path.join(self.home, ".zelm_agent.unix_domain" if which == "agent"
                            else ".zelm_agent_daemon.unix_domain")
        return _unix_health(sock)

    def agent_pids(self):
        out = {"agent": None, "watchdog": None}
        for pid, argv in self._own_processes():
            if len(argv) > 1 and argv[1] == "_start":
                out["agent"] = pid
            elif len(argv) > 1 and argv[1] == "_daemon":
                out["watchdog"] = pid
        return out

    def signal_agent_process(self, pid, sig):
        """SIG to PID while it is one of this harness's agent processes; False otherwise."""
        return self.started and signal_own_process(pid, self.agent_bin, self.conf, sig)

    def _own_processes(self):
        return own_processes(self.agent_bin, self.conf) if self.started else []

    def stop_agent(self):
        if not self.started:
            return
        try:
            self._agent_cmd("stop", timeout=30)
        except subprocess.TimeoutExpired:
            self.log("e2e: zelm-agent stop timed out")
        deadline = time.monotonic() + 10
        while self._own_processes() and time.monotonic() < deadline:
            time.sleep(0.2)
        # The two restart each other: kill until none is left.
        if not kill_own_processes(self.agent_bin, self.conf):
            self.log("e2e: agent processes survived the kills: %s" % self._own_processes())

    def agent_log_tail(self, n=40):
        logs = os.path.join(self.home, "logs")
        chunks = []
        for base in (logs, self.home):
            if not os.path.isdir(base):
                continue
            for name in sorted(os.listdir(base)):
                path = os.path.join(base, name)
                if os.path.isfile(path) and name.endswith(".log"):
                    with open(path, "rb") as f:
                        lines = f.read().decode(errors="replace").splitlines()[-n:]
                    chunks.append("== %s\n%s" % (path, "\n".join(lines)))
        return "\n".join(chunks) or "(no agent log)"

    # -- progress and verification -----------------------------------------------------------

    def totals(self, bucket="dst"):
        """{"count", "bytes", "first_upload_us", "last_upload_us", "idle_gaps_us"} of the
        bucket, without listing its objects."""
        return self.sink_admin("GET", "/__admin/totals?bucket=" + urllib.request.quote(bucket))

    def wait_task(self, task_id, timeout, progress=None, expect_objects=None, bucket="dst"):
        start = time.monotonic()
        deadline = start + timeout
        state = None
        polls = 0
        while True:
            state = self.task(task_id)
            status = state and state["status"]
            n = nbytes = None
            if progress is not None or expect_objects is not None:
                doc = self.totals(bucket)
                n, nbytes = doc["count"], doc["bytes"]
            if progress is not None:
                progress(state, n, nbytes)
            if status == "Failed":
                return state
            if status == "Finished" and (expect_objects is None or n >= expect_objects):
                return state
            if time.monotonic() > deadline:
                raise HarnessError("task %d not done after %.0f s (status %s, %s objects); "
                                   "agent log:\n%s" % (task_id, timeout, status, n,
                                                       self.agent_log_tail()))
            # Every POLL_S from the start, the time of the requests included; after a poll
            # that overran the next follows at once.
            polls = max(polls + 1, int((time.monotonic() - start) / POLL_S))
            time.sleep(max(0.0, start + polls * POLL_S - time.monotonic()))

    def wait_task_into(self, task_id, timeout, fails):
        try:
            return self.wait_task(task_id, timeout)
        except HarnessError as e:
            fails.append(str(e).split("; agent log")[0])
            return None

    def wait_mid_transfer(self, task_id, files, low=0.15, high=0.6, timeout=25, bucket="dst"):
        """Waits until the listing is over and between low and high of `files` file objects
        are stored; returns that number. Raises HarnessError when the window was missed (the
        transfer ended or went past high first); the caller slows the transfer enough."""
        deadline = time.monotonic() + timeout
        done, status = 0, None
        while time.monotonic() < deadline:
            state = self.task(task_id)
            status = state and state["status"]
            done = sum(1 for k in self.objects(bucket) if not k.endswith("/"))
            if status != "Transferring" or done >= files * high:
                break
            if state["list_finished"] and done >= files * low:
                return done
            time.sleep(0.2)
        raise HarnessError("missed the middle of the transfer: %d of %d files stored, task %s" %
                           (done, files, status))

    def verify(self, source_dir, bucket="dst", prefix=""):
        v = Verification()
        stored = self.objects(bucket)
        files = source_files(source_dir)
        v.files = len(files)
        for key in sorted(files):
            path = files[key]
            obj = stored.get(prefix + key)
            if obj is None:
                v.missing.append(key)
                continue
            if key.endswith("/"):  # a directory: an empty object
                if obj["size"] != 0 or obj["crc64"] != 0:
                    v.mismatched.append((key, "a directory stored with %d bytes" % obj["size"]))
                else:
                    v.objects += 1
                continue
            size = os.path.getsize(path)
            if obj["size"] != size:
                v.mismatched.append((key, "size %d, source %d" % (obj["size"], size)))
                continue
            crc = crc64_file(path, self.agent_bin)
            if obj["crc64"] != crc:
                v.mismatched.append((key, "crc64 %d, source %d" % (obj["crc64"], crc)))
                continue
            v.objects += 1
            v.bytes += size
        want = set(prefix + k for k in files)
        v.extra = sorted(k for k in stored if k.startswith(prefix) and k not in want)
        return v

    # -- tear-down ---------------------------------------------------------------------------

    def close(self):
        if self.closed or not self.started:
            self.closed = True
            return
        self.closed = True
        try:
            self.stop_agent()
        finally:
            for admin in (self.zelm_admin, self.sink_get):
                if admin is not None:
                    admin.close()
            for peer in (self.zelm_peer, self.sink, self.ckpt):
                if peer is not None:
                    peer.stop()
            _LIVE.discard(self)
            if self.keep:
                self.log("e2e: kept %s" % self.work)
            else:
                shutil.rmtree(self.work, ignore_errors=True)
            if self.reaper is not None:
                self.reaper.stdin.close()
                try:
                    self.reaper.wait(10)
                except subprocess.TimeoutExpired:
                    self.reaper.kill()


def _unix_health(sock_path):
    import socket
    if not os.path.exists(sock_path):
        return False
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(2)
    try:
        s.connect(sock_path)
        s.sendall(b"GET /health HTTP/1.1\r\nHost: unix\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        return False
    finally:
        s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    return head.startswith(b"HTTP/1.1 200") and b'"ok"' in body


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--reaper":
        sys.exit(reaper_main(*sys.argv[2:]))
    print(__doc__)
    sys.exit(2)
