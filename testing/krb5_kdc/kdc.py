#!/usr/bin/python3
"""A throw-away MIT KDC for the Python scenarios (the same layout as kdc.cpp): its own database,
kdc.conf and krb5.conf in a temporary directory, a free loopback port (TCP and UDP), principals
and keytabs made with kadmin.local. Used by one test thread; stop() ends the KDC it started."""

import os
import shutil
import socket
import subprocess
import tempfile
import time

KRB5KDC = "/usr/sbin/krb5kdc"
KDB5_UTIL = "/usr/sbin/kdb5_util"
KADMIN_LOCAL = "/usr/sbin/kadmin.local"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def write_krb5_conf(path, realm, port):
    """A krb5.conf whose only KDC for realm is 127.0.0.1:port (realm is the default realm)."""
    with open(path, "w") as f:
        f.write("[libdefaults]\n default_realm = %s\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                " rdns = false\n dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                " ticket_lifetime = 1h\n[realms]\n %s = {\n  kdc = 127.0.0.1:%d\n }\n" % (realm, realm, port))


class Kdc:
    def __init__(self, realm, lifetime=120):
        self.realm = realm
        self.dir = tempfile.mkdtemp(prefix="zelm-kdc-")
        self.port = free_port()
        self.krb5_conf = os.path.join(self.dir, "krb5.conf")
        self.kdc_conf = os.path.join(self.dir, "kdc.conf")
        write_krb5_conf(self.krb5_conf, realm, self.port)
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
        deadline = time.monotonic() + 10
        while not self._listening():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("the KDC did not listen on port %d" % self.port)
            time.sleep(0.05)

    def _listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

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
