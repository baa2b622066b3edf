"""The server side of SASL DIGEST-MD5 (RFC 2831) as a DataNode speaks it to protect its
traffic: the challenge, the check of the client's response against the password of its user
name, the proof of the server's own knowledge of it (rspauth), and the integrity (HMAC-MD5) and
privacy (RC4 with HMAC-MD5) layers over the messages that follow.

Written for the fake DataNode of the tests; it is independent of the client's library.
"""

import base64
import hashlib
import hmac
import os
import struct

REALM = "0"
DIGEST_URI = "hdfs/0"
QOP_OF = {"authentication": "auth", "integrity": "auth-int", "privacy": "auth-conf"}
MAXBUF = 65536
# The ciphers offered for privacy, in the order a Java DataNode offers its strong ones; only
# rc4 is spoken here, a client choosing 3des is refused.
CIPHERS = ("3des", "rc4")
MISMATCH = "DIGEST-MD5: digest response format violation. Mismatched response."


class DigestError(Exception):
    pass


def _h(data):
    return hashlib.md5(data).digest()


def _hex(data):
    return data.hex().encode()


def parse_directives(text):
    """The directives of a DIGEST-MD5 message: name=value or name="quoted value", comma
    separated; a quoted value may hold commas and backslash escapes."""
    out = {}
    i = 0
    n = len(text)
    while i < n:
        while i < n and text[i] in " \t,":
            i += 1
        if i >= n:
            break
        eq = text.find("=", i)
        if eq < 0:
            raise DigestError("directive without a value")
        name = text[i:eq].strip().lower()
        i = eq + 1
        if i < n and text[i] == '"':
            i += 1
            value = []
            while i < n and text[i] != '"':
                if text[i] == "\\" and i + 1 < n:
                    i += 1
                value.append(text[i])
                i += 1
            if i >= n:
                raise DigestError("unterminated quoted value")
            i += 1
            value = "".join(value)
        else:
            end = text.find(",", i)
            end = n if end < 0 else end
            value = text[i:end].strip()
            i = end
        if name in out:
            raise DigestError("directive %s given twice" % name)
        out[name] = value
    return out


class _Rc4:
    """RC4 with its state kept across messages, as the privacy layer uses it."""

    def __init__(self, key):
        try:
            from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
            self._c = Cipher(algorithms.ARC4(key), mode=None).encryptor()
            self.update = self._c.update
            return
        except Exception:
            pass
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self._s, self._i, self._j = s, 0, 0
        self.update = self._update

    def _update(self, data):
        s, i, j = self._s, self._i, self._j
        out = bytearray(len(data))
        for k, b in enumerate(data):
            i = (i + 1) & 0xFF
            j = (j + s[i]) & 0xFF
            s[i], s[j] = s[j], s[i]
            out[k] = b ^ s[(s[i] + s[j]) & 0xFF]
        self._i, self._j = i, j
        return bytes(out)


class DigestServer:
    """One exchange. levels: the protection levels the DataNode accepts ("authentication",
    "integrity", "privacy"). password_of(user) gives the password of a user name or raises
    DigestError."""

    def __init__(self, levels, password_of):
        self.qops = [QOP_OF[level] for level in levels]
        self.password_of = password_of
        self.nonce = base64.b64encode(os.urandom(30)).decode()
        self.qop = None
        self.cipher = None
        self.client_maxbuf = MAXBUF

    def challenge(self):
        text = 'realm="%s",nonce="%s",qop="%s",charset=utf-8,algorithm=md5-sess' % (
            REALM, self.nonce, ",".join(self.qops))
        if "auth-conf" in self.qops:
            text += ',cipher="%s"' % ",".join(CIPHERS)
        return text.encode()

    def respond(self, data):
        """Checks the client's response; returns the rspauth message."""
        d = parse_directives(data.decode("utf-8", "replace"))
        for key in ("username", "nonce", "cnonce", "nc", "response", "digest-uri"):
            if key not in d:
                raise DigestError("DIGEST-MD5: response without %s" % key)
        if d.get("realm", REALM) != REALM or d["nonce"] != self.nonce or d["nc"] != "00000001":
            raise DigestError("DIGEST-MD5: response for another challenge")
        if d["digest-uri"] != DIGEST_URI:
            raise DigestError("DIGEST-MD5: digest-uri %s, %s expected" % (d["digest-uri"], DIGEST_URI))
        qop = d.get("qop", "auth")
        if qop not in self.qops:
            raise DigestError("DIGEST-MD5: qop %s was not offered" % qop)
        if qop == "auth-conf" and d.get("cipher") != "rc4":
            raise DigestError("DIGEST-MD5: cipher %s was not offered" % d.get("cipher"))
        self.cipher = d.get("cipher") if qop == "auth-conf" else None
        authzid = d.get("authzid")
        if authzid is not None and authzid != d["username"]:
            raise DigestError("DIGEST-MD5: authzid %s is not the user" % authzid)
        if "maxbuf" in d:
            self.client_maxbuf = int(d["maxbuf"])
            if not 16 < self.client_maxbuf <= 0xFFFFFF:
                raise DigestError("DIGEST-MD5: maxbuf out of range")
        password = self.password_of(d["username"])
        a1 = _h(("%s:%s:%s" % (d["username"], d.get("realm", REALM), password)).encode())
        a1 += (":%s:%s" % (d["nonce"], d["cnonce"])).encode()
        if authzid is not None:
            a1 += (":" + authzid).encode()
        ha1 = _h(a1)
        tail = b":" + b"0" * 32 if qop != "auth" else b""

        def kd(a2):
            return _hex(_h(_hex(ha1) + (":%s:%s:%s:%s:" % (d["nonce"], d["nc"], d["cnonce"], qop)).encode() +
                           _hex(_h(a2))))
        expected = kd(b"AUTHENTICATE:" + DIGEST_URI.encode() + tail)
        if not hmac.compare_digest(expected, d["response"].encode()):
            raise DigestError(MISMATCH)
        self.qop = qop
        self._keys(ha1)
        return b"rspauth=" + kd(b":" + DIGEST_URI.encode() + tail)

    def _keys(self, ha1):
        self.kic = _h(ha1 + b"Digest session key to client-to-server signing key magic constant")
        self.kis = _h(ha1 + b"Digest session key to server-to-client signing key magic constant")
        self.send_seq = 0
        self.recv_seq = 0
        if self.qop == "auth-conf":
            kcc = _h(ha1 + b"Digest H(A1) to client-to-server sealing key magic constant")
            kcs = _h(ha1 + b"Digest H(A1) to server-to-client sealing key magic constant")
            self.seal_in, self.seal_out = _Rc4(kcc), _Rc4(kcs)

    @property
    def layered(self):
        return self.qop in ("auth-int", "auth-conf")

    def wrap(self, msg):
        """One message of the server for the wire: its 4-byte length and the token."""
        seq = struct.pack(">I", self.send_seq)
        self.send_seq += 1
        mac = hmac.new(self.kis, seq + msg, hashlib.md5).digest()[:10]
        if self.qop == "auth-conf":
            token = self.seal_out.update(msg + mac) + b"\x00\x01" + seq
        else:
            token = msg + mac + b"\x00\x01" + seq
        return struct.pack(">I", len(token)) + token

    def unwrap(self, token):
        """The message of one token of the client (without its length)."""
        if len(token) < 16:
            raise DigestError("wrapped token too short")
        body, kind, seq = token[:-6], token[-6:-4], token[-4:]
        if kind != b"\x00\x01" or struct.unpack(">I", seq)[0] != self.recv_seq:
            raise DigestError("wrapped token out of sequence")
        self.recv_seq += 1
        if self.qop == "auth-conf":
            body = self.seal_in.update(body)
        msg, mac = body[:-10], body[-10:]
        if not hmac.compare_digest(mac, hmac.new(self.kic, seq + msg, hashlib.md5).digest()[:10]):
            raise DigestError("wrapped token with a bad MAC")
        return msg
