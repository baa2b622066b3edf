#!/usr/bin/python3
"""Source peers and checks of the e2e scenarios of the S3, HTTP and HDFS sources and target faults.

Every peer runs on 127.0.0.1 under a temporary directory of its own, ends with stop() or when
the test process ends however it ends (its standard input closes; nginx gets SIGTERM when its
parent dies) and is used from one thread:
  S3rver(buckets)         s3rver from testing/s3rver (node --openssl-legacy-provider); .put()
                          stores an object (s3rver takes unsigned requests), .address() the
                          "S3" source address record for harness.add_task_address.
  Nginx(root)             nginx serving the directory root; .url(rel) the URL of a file,
                          .access_log() the lines of its access log.
  KeyListStore(region)    a fake kov store (testing/fake_kov) holding key-list files in the
                          bucket "lists", readable with LIST_AK/LIST_SK; .put(name, text).
  Kdc(realm)              a throw-away MIT KDC (krb5kdc, kdb5_util, kadmin.local) with its own
                          krb5.conf (.krb5_conf) and kdc.conf; .add_principal(name),
                          .export_keytab(name, path), .randomize_key(name), .admin(query).
                          write_krb5_conf(path, realm, port) writes a krb5.conf of one KDC.
  start_fake_hdfs(build, root, ports, log, args, name="fake_hdfs") -> (Peer, [NameNode ports])
                          the fake HDFS cluster (testing/fake_hdfs) serving the directory root,
                          its ports written to ports, its stderr to log, args passed on.
                          hdfs_address(namenode, user="migrator") the "Hdfs" source address
                          record (simple authentication, base path "/data") of one NameNode.
Checks against the kov sink of a harness:
  crc64_data(data) -> int                 CRC-64 of bytes, as the store reports it.
  verify_expected(h, expected, bucket="dst") -> harness.Verification
        expected {key: (size, crc64)}: every key stored with that size and CRC-64, nothing else.
  failed_keys(h, task_id) -> set         keys listed in the task's failed packs (checkpoint bucket).
  pack_counters(state) -> dict           the sums of the service's FilePack counters.
  check_finished(h, task_id, timeout, succeeded, failed, fails, bucket="dst", name=None)
        waits for the task's end; appends to fails unless it ended "Finished" with the
        service counting exactly succeeded and failed objects. Returns the state or None.
  check_stored_once(h, fails, bucket="dst", name=None)
        appends to fails when a key of the bucket was stored more than once.
  check_migrated(h, state, src, want, fails) -> harness.Verification
        the task of state ended "Finished", src verified in "dst" as want objects, the service
        counting want succeeded and none failed, every key stored once.
python3 standard library only (and crcmod through harness when installed).
"""

import http.client
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

import harness

REPO = harness.REPO
NODE = "/usr/bin/node"
NGINX = "/usr/sbin/nginx"
FAKE_HDFS = os.path.join(REPO, "testing/fake_hdfs/fake_hdfs.py")
S3_AK = S3_SK = "S3RVER"
S3_REGION = "us-east-1"
LIST_AK, LIST_SK, LIST_BUCKET = "LISTAK", "LISTSK", "lists"


def free_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, timeout=10):
    import socket
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class _Dir:
    def __init__(self, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.peer = None

    def stop(self):
        if self.peer is not None:
            self.peer.stop()
            self.peer = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class S3rver(_Dir):
    def __init__(self, buckets):
        super().__init__("zelm_e2e_s3rver_")
        os.makedirs(os.path.join(self.dir, "data"))
        self.peer = harness.Peer("s3rver", [
            NODE, "--openssl-legacy-provider", os.path.join(REPO, "testing/s3rver/run_s3rver.js"),
            os.path.join(self.dir, "data")] + list(buckets), os.path.join(self.dir, "s3rver.log"))
        self.port = self.peer.port
        self.conn = None

    def endpoint(self):
        return "http://127.0.0.1:%d" % self.port

    def put(self, bucket, key, data):
        """Stores one object (keys are sent percent-encoded, "/" kept)."""
        for attempt in range(2):  # a kept-alive connection the peer closed is opened again
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                self.conn.request("PUT", "/%s/%s" % (bucket, urllib.parse.quote(key, safe="/")),
                                  body=data, headers={"Content-Type": "application/octet-stream"})
                r = self.conn.getresponse()
                body = r.read()
            except (OSError, http.client.HTTPException):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise
                continue
            if r.status != 200:
                raise harness.HarnessError("s3rver PUT %s: %d %s" % (key, r.status, body[:200]))
            return

    def address(self, bucket, vendor="AWS", directory=False):
        kind = "S3Directory" if directory else "S3"
        return {"ProtocolType": kind, "AddressAccessConfig": {kind: {
            "Ak": S3_AK, "Sk": S3_SK, "Region": S3_REGION, "Endpoint": self.endpoint(),
            "Bucket": bucket, "Vendor": vendor}}}

    def stop(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None
        super().stop()


def _die_with_parent():
    """In the child before exec: SIGTERM when the process that started it ends."""
    import ctypes
    import signal
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class _NginxProcess:
    """nginx in the foreground; it does not watch its standard input, so stop() terminates it
    and the kernel does when the test process dies first."""

    def __init__(self, argv, log_path):
        self.log_file = open(log_path, "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log_file,
                                     stderr=self.log_file, preexec_fn=_die_with_parent)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.log_file.close()


class Nginx(_Dir):
    def __init__(self, root, locations=""):
        super().__init__("zelm_e2e_nginx_")
        self.root = os.path.abspath(root)
        self.port = free_port()
        p = self.dir
        conf = "\n".join([
            "daemon off;", "master_process off;", "worker_processes 1;",
            "pid %s/nginx.pid;" % p, "error_log %s/error.log info;" % p,
            "events { worker_connections 256; }",
            "http {",
            "  access_log %s/access.log;" % p,
            "  client_body_temp_path %s/body;" % p, "  proxy_temp_path %s/proxy;" % p,
            "  fastcgi_temp_path %s/fastcgi;" % p, "  uwsgi_temp_path %s/uwsgi;" % p,
            "  scgi_temp_path %s/scgi;" % p,
            "  default_type application/octet-stream;",
            "  keepalive_requests 100000;",
            "  server {",
            "    listen 127.0.0.1:%d;" % self.port,
            "    root %s;" % self.root,
            locations,
            "  }",
            "}", ""])
        with open(os.path.join(p, "nginx.conf"), "w") as f:
            f.write(conf)
        self.peer = _NginxProcess([NGINX, "-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"],
                                  os.path.join(p, "nginx.out"))
        if not wait_port(self.port):
            log = open(os.path.join(p, "error.log"), errors="replace").read()[-500:]
            self.stop()
            raise harness.HarnessError("nginx did not listen: " + log)

    def url(self, rel):
        return "http://127.0.0.1:%d/%s" % (self.port, urllib.parse.quote(rel, safe="/"))

    def access_log(self):
        with open(os.path.join(self.dir, "access.log"), errors="replace") as f:
            return f.read().splitlines()


class KeyListStore(_Dir):
    def __init__(self, region=harness.REGION):
        super().__init__("zelm_e2e_lists_")
        self.region = region
        self.peer = harness.Peer("key-list store", [
            harness.PYTHON, os.path.join(REPO, "testing/fake_kov/fake_kov.py"), "--region", region,
            "--key", "%s:%s" % (LIST_AK, LIST_SK), "--bucket", LIST_BUCKET, "--anonymous",
            "--max-lifetime", "3600"], os.path.join(self.dir, "fake_kov.log"))
        self.port = self.peer.port

    def endpoint(self):
        return "http://127.0.0.1:%d" % self.port

    def put(self, name, text):
        """Stores a key-list file (an unsigned PUT: the store takes anonymous requests)."""
        req = urllib.request.Request("%s/%s/%s" % (self.endpoint(), LIST_BUCKET,
                                                   urllib.parse.quote(name, safe="/")),
                                     data=text.encode(), method="PUT")
        with urllib.request.urlopen(req, timeout=10) as r:
            r.read()

    def http_address(self, names):
        """The "Http" source address whose key lists are the files names of this store."""
        return {"ProtocolType": "Http", "AddressAccessConfig": {"Http": {
            "Bucket": LIST_BUCKET, "Region": self.region, "Endpoint": self.endpoint(),
            "Ak": LIST_AK, "Sk": LIST_SK, "KeyList": list(names)}}}


# --- Kerberos --------------------------------------------------------------------------------

KRB5KDC = "/usr/sbin/krb5kdc"
KDB5_UTIL = "/usr/sbin/kdb5_util"
KADMIN_LOCAL = "/usr/sbin/kadmin.local"


def write_krb5_conf(path, realm, port, clockskew=None):
    """A krb5.conf whose only KDC for realm is 127.0.0.1:port (realm is the default realm);
    clockskew (seconds) narrows the tolerance past a ticket's end from its default 300 s."""
    skew = " clockskew = %d\n" % clockskew if clockskew is not None else ""
    with open(path, "w") as f:
        f.write("[libdefaults]\n default_realm = %s\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                " rdns = false\n dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                " ticket_lifetime = 1h\n%s[realms]\n %s = {\n  kdc = 127.0.0.1:%d\n }\n" % (realm, skew, realm, port))


class Kdc:
    """A throw-away MIT KDC (the layout of testing/krb5_kdc/kdc.cpp); stop() ends it."""

    def __init__(self, realm, lifetime=120, clockskew=None):
        self.realm = realm
        self.dir = tempfile.mkdtemp(prefix="zelm-kdc-")
        self.port = free_port()
        self.krb5_conf = os.path.join(self.dir, "krb5.conf")
        self.kdc_conf = os.path.join(self.dir, "kdc.conf")
        write_krb5_conf(self.krb5_conf, realm, self.port, clockskew)
        with open(self.kdc_conf, "w") as f:
            f.write("[kdcdefaults]\n kdc_ports = %d\n kdc_tcp_ports = %d\n[realms]\n %s = {\n"
                    "  database_name = %s/principal\n  key_stash_file = %s/stash\n  acl_file = %s/kadm5.acl\n"
                    "  kdc_ports = %d\n  kdc_tcp_ports = %d\n  max_life = 1h\n }\n[logging]\n kdc = FILE:%s/kdc.log\n"
                    % (self.port, self.port, realm, self.dir, self.dir, self.dir, self.port, self.port, self.dir))
        open(os.path.join(self.dir, "kadm5.acl"), "w").close()
        self.env = dict(os.environ, KRB5_CONFIG=self.krb5_conf, KRB5_KDC_PROFILE=self.kdc_conf)
        self.proc = None
        self._run([KDB5_UTIL, "create", "-s", "-r", realm, "-P", "zelm-master"])
        # The KDC is bounded by timeout(1) as well as by stop().
        self.proc = subprocess.Popen(["timeout", str(lifetime), KRB5KDC, "-n", "-r", realm], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(self.port):
            self.stop()
            raise RuntimeError("the KDC did not listen on port %d" % self.port)

    def _run(self, argv):
        with open(os.path.join(self.dir, "admin.log"), "a") as log:
            subprocess.run(argv, env=self.env, stdout=log, stderr=log, check=True, timeout=30)

    def admin(self, query):
        self._run([KADMIN_LOCAL, "-r", self.realm, "-q", query])

    def add_principal(self, name):
        self.admin("addprinc -randkey %s@%s" % (name, self.realm))

    def export_keytab(self, name, path):
        self.admin("ktadd -norandkey -k %s %s@%s" % (path, name, self.realm))

    def randomize_key(self, name):
        self.admin("cpw -randkey %s@%s" % (name, self.realm))

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def start_fake_hdfs(build, root, ports, log, args, name="fake_hdfs"):
    """The fake HDFS cluster serving root (ports to the file ports, stderr to log); args go to
    it as they are. Returns the peer and the ports of its NameNodes."""
    fake = harness.Peer(name, ["/usr/bin/python3", FAKE_HDFS, "--pb2", os.path.join(build, "hdfs_proto/py"),
                               "--root", root, "--ports-file", ports] + list(args), log)
    try:
        with open(ports) as f:
            return fake, json.load(f)["namenodes"]
    except (OSError, ValueError):
        fake.stop()
        raise


def hdfs_address(namenode, user="migrator"):
    """The "Hdfs" source address of the NameNode at port namenode, simple authentication."""
    return {"ProtocolType": "Hdfs", "AddressAccessConfig": {"Hdfs": {
        "BasePath": "/data", "AuthType": 1, "User": user,
        "NameNodeURI": "hdfs://127.0.0.1:%d" % namenode}}}


# --- checks ----------------------------------------------------------------------------------

def crc64_data(data):
    """CRC-64 of bytes as the store reports it (crcmod when installed: large bodies are slow
    in pure Python)."""
    fast = harness._FAST
    return fast(data) if fast is not None else harness.crc64_bytes(data)


def verify_expected(h, expected, bucket="dst"):
    """Every key of expected {key: (size, crc64)} stored with that size and CRC-64."""
    v = harness.Verification()
    stored = h.objects(bucket)
    v.files = len(expected)
    for key in sorted(expected):
        size, crc = expected[key]
        obj = stored.get(key)
        if obj is None:
            v.missing.append(key)
        elif obj["size"] != size:
            v.mismatched.append((key, "size %d, source %d" % (obj["size"], size)))
        elif obj["crc64"] != crc:
            v.mismatched.append((key, "crc64 %d, source %d" % (obj["crc64"], crc)))
        else:
            v.objects += 1
            v.bytes += size
    v.extra = sorted(k for k in stored if k not in expected)
    return v


def pack_counters(state):
    out = {f: 0 for f in ("SucceedCount", "SucceedBytes", "FailedCount", "FailedBytes",
                          "SkippedCount", "SkippedBytes", "NonexistentCount", "NonexistentBytes")}
    for counters in (state.get("finished") or {}).values():
        for f in out:
            out[f] += counters.get(f, 0) or 0
    return out


def check_finished(h, task_id, timeout, succeeded, failed, fails, bucket="dst", name=None):
    name = name or "task %d" % task_id
    try:
        state = h.wait_task(task_id, timeout, bucket=bucket)
    except harness.HarnessError as e:
        fails.append(str(e))
        return None
    if state["status"] != "Finished":
        fails.append("%s ended %s: %s" % (name, state["status"], state.get("failed")))
    c = pack_counters(state)
    if c["SucceedCount"] != succeeded or c["FailedCount"] != failed:
        fails.append("%s: the service saw %d succeeded and %d failed, want %d and %d" %
                     (name, c["SucceedCount"], c["FailedCount"], succeeded, failed))
    return state


def check_stored_once(h, fails, bucket="dst", name=None):
    twice = [k for k, o in h.objects(bucket).items() if o["stores"] != 1]
    if twice:
        fails.append("%s%d objects stored more than once (first %s)" %
                     (name + ": " if name else "", len(twice), twice[0]))


def check_migrated(h, state, src, want, fails):
    """The whole of src copied once into "dst" by the task of state. Returns the verification."""
    if state["status"] != "Finished":
        fails.append("task ended %s: %s" % (state["status"], state.get("failed")))
    v = h.verify(src)
    if not v.ok or v.objects != want:
        fails.append("verification: " + v.summary())
    c = pack_counters(state)
    if c["SucceedCount"] != want or c["FailedCount"] != 0:
        fails.append("the service saw %d succeeded and %d failed, want %d and 0" %
                     (c["SucceedCount"], c["FailedCount"], want))
    check_stored_once(h, fails)
    return v


def failed_keys(h, task_id):
    """The keys the task's failed packs list, read back from the checkpoint bucket."""
    prefix = "failed%d/" % task_id
    base = "http://127.0.0.1:%d" % h.ckpt.port
    with urllib.request.urlopen(base + "/__admin/journal", timeout=10) as r:
        entries = json.loads(r.read())["entries"]
    names = sorted({e["key"] for e in entries if e.get("method") == "PUT" and
                    e.get("bucket") == harness.CKPT_BUCKET and e.get("key", "").startswith(prefix)})
    keys = set()
    for name in names:
        url = "%s/__admin/object?bucket=%s&key=%s" % (base, harness.CKPT_BUCKET,
                                                      urllib.parse.quote(name, safe=""))
        with urllib.request.urlopen(url, timeout=10) as r:
            pack = json.loads(r.read())
        for entry in pack.get("objs_list") or []:
            keys.add(urllib.parse.unquote(entry["key"]))
    return keys
