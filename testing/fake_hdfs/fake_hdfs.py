#!/usr/bin/python3
"""A fake HDFS cluster for tests: NameNodes speaking Hadoop IPC and DataNodes speaking the
block-read part of the data-transfer protocol, over the messages of our .proto subset.

It serves a directory of the local disk as the HDFS tree (names, sizes, modification times and
bytes), plus optional virtual files of a repeated pattern (for the read benchmark), and a plain
TCP port that streams a virtual file's bytes without any framing (the benchmark's anchor).

  fake_hdfs.py --pb2 DIR --root DIR --ports-file FILE [options]

It binds 127.0.0.1 on free ports, writes {"namenodes": [...], "datanodes": [...], "plain": p}
to the ports file, prints "PORT <first active namenode>" and stops when its standard input
closes or after --lifetime seconds. Faults are chosen at start:
  --standby I        NameNode I answers every call with a StandbyException
  --all-standby S    every NameNode answers as a standby for the first S seconds (a failover)
  --standby-file F   every NameNode answers as a standby while the file F exists
  --corrupt I        DataNode I sends data that does not match its checksums
  --refuse I         DataNode I is not listening (its port is closed)
  --vanish I         DataNode I closes the connection after the first packet
  --stall I          DataNode I reads the request and then sends nothing for 30 s
  --idle-close S     a NameNode closes a connection on which no call came for S seconds
  --conn-life S      a NameNode closes a connection after its first answer past S seconds
                     from its start (new connections, new handshakes, keep coming)
  --deny PATH        listing or reading PATH fails with an AccessControlException
  --deny-user NAME   every call of a connection made for the user NAME fails with an
                     AccessControlException
  --hostile-nn MODE  every answer of the NameNodes is broken: "overrun" (a delimited length
                     beyond its frame), "huge" (a frame length of 2 GiB), "big" (a frame
                     length of 32 MiB, more than any answer of a real NameNode), "stuck"
                     (listing pages without entries that say more remain), "vast" (listing
                     pages that say 10,000,000 entries remain), "repeat" (each later page
                     starts with the name it was to start after), "restart" (every page
                     starts from the first name again, whatever startAfter), "unsigned"
                     (children in memcmp order, not a NameNode's)
  --page N           the most entries of one listing page (dfs.ls.limit, 1,000)
  --packet-size N    the data bytes of one DataNode packet (io.file.buffer.size; 64 KiB)
  --whole-packets    under the integrity or privacy layer, a DataNode wraps each packet whole,
                     however long, as real DataNodes do (without it every token stays within
                     the receive buffer the client announced)
  --hostile-dn MODE  every DataNode breaks its packets: "truncated" (a packet cut short),
                     "overlong" (more bytes than the block holds), "huge" (a 2 GiB packet)
Data-transfer protection (SASL DIGEST-MD5 with block access tokens, see digest_md5.py):
  --data-protection LIST  the DataNodes take only SASL connections at one of the levels of LIST
                     ("authentication,integrity,privacy"); the NameNodes hand out block access
                     tokens whose password is derived from a key they share with the DataNodes
  --bad-token        the NameNodes hand out tokens with a wrong password
  --token-life S     block access tokens expire S seconds after they are handed out (1 hour)
  --hostile-sasl MODE  every DataNode breaks the handshake: "huge" (an answer length of 2 GiB),
                     "cut" (half a challenge, then the connection closes), "token" (after the
                     handshake, a wrapped token length of 2 GiB), "over" (after the handshake,
                     a wrapped token length of 32 MiB, past any packet, then 1 MiB of it),
                     "half" (after the handshake, half of a 200,000-byte token, then the
                     connection closes), "stall"
                     (nothing for 30 s after the client's first message)
Kerberos (python3-gssapi as the acceptor):
  --keytab FILE      the NameNodes take SASL GSSAPI only, with the service keys of FILE; a
                     plain connection has every call refused
  --krb5-conf FILE   the krb5 configuration of the realm
  --qop LIST         the security layers offered, of "authentication,integrity,privacy"
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import socket
import socketserver
import struct
import sys
import threading
import time
import zlib

import digest_md5

PROTOCOL = "org.apache.hadoop.hdfs.protocol.ClientProtocol"
STANDBY = "org.apache.hadoop.ipc.StandbyException"
NOT_FOUND = "java.io.FileNotFoundException"
DENIED = "org.apache.hadoop.security.AccessControlException"
SASL_CALL_ID = -33
QOP_BITS = {"authentication": 1, "integrity": 2, "privacy": 4}
NO_METHOD = "org.apache.hadoop.ipc.RpcNoSuchMethodException"
POOL = "BP-fake-127.0.0.1-1"
CHUNK = 512
PACKET = 64 * 1024
PATTERN = 64 * 1024
SASL_MAGIC = 0xDEADBEEF
# The block key the NameNodes and DataNodes share (a real cluster rolls such keys).
BLOCK_KEY_ID = 7
BLOCK_KEYS = {BLOCK_KEY_ID: b"fake-block-key-shared-by-namenode-and-datanodes"}
TOKEN_LIFE_MS = 3600 * 1000


# Each byte with its top bit flipped: such bytes compare unsigned as the originals do signed.
SIGNED_BYTES = bytes(b ^ 0x80 for b in range(256))


def name_order(name):
    """The order in which a NameNode keeps the children of a directory: names compared as Java
    byte arrays, whose bytes are signed (so a UTF-8 name sorts before an ASCII one). The key
    compares as bytes, which sorts a directory of 100,000 names for each page some four times
    faster than keys of signed integers."""
    data = name if isinstance(name, bytes) else name.encode()
    return data.translate(SIGNED_BYTES)


def log(*args):
    print("fake_hdfs:", *args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- checksums

def _crc32c_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC32C_TABLE = _crc32c_table()


def crc32c(data):
    try:
        import crcmod.predefined  # fast C implementation when available
        global crc32c
        fn = crcmod.predefined.mkCrcFun("crc-32c")
        crc32c = fn
        return fn(data)
    except Exception:
        pass
    c = 0xFFFFFFFF
    t = _CRC32C_TABLE
    for b in data:
        c = t[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF


def chunk_sums(data, kind):
    fn = crc32c if kind == 2 else zlib.crc32
    out = bytearray()
    for i in range(0, len(data), CHUNK):
        out += struct.pack(">I", fn(data[i:i + CHUNK]) & 0xFFFFFFFF)
    return bytes(out)


# ---------------------------------------------------------------- the tree

class Node:
    def __init__(self, name, is_dir, size, mtime_ms, source=None, pattern_seed=None):
        self.name = name
        self.is_dir = is_dir
        self.size = size
        self.mtime_ms = mtime_ms
        self.source = source          # local file path, or None for a virtual file
        self.pattern_seed = pattern_seed
        self.children = {}
        self.file_id = 0
        self.blocks = []              # (block id, offset, length)


class Tree:
    def __init__(self, root, virtual, block_size):
        self.block_size = block_size
        self.next_id = 16385
        self.root = self._node("", True, 0, int(os.stat(root).st_mtime * 1000))
        self.blocks = {}              # block id -> (node, offset, length)
        self._load(root, self.root)
        for item in virtual:
            path, size = item.split(":")
            self._add_virtual(path, int(size))

    def _node(self, name, is_dir, size, mtime_ms, source=None, seed=None):
        n = Node(name, is_dir, size, mtime_ms, source, seed)
        n.file_id = self.next_id
        self.next_id += 1
        return n

    def _load(self, local, node):
        for entry in os.scandir(local):
            st = entry.stat(follow_symlinks=False)
            mtime = int(st.st_mtime_ns // 1_000_000)
            if entry.is_dir(follow_symlinks=False):
                child = self._node(entry.name, True, 0, mtime)
                self._load(entry.path, child)
            elif entry.is_file(follow_symlinks=False):
                child = self._node(entry.name, False, st.st_size, mtime, source=entry.path)
                self._cut_blocks(child)
            else:
                continue
            node.children[entry.name] = child

    def _add_virtual(self, path, size):
        parts = [p for p in path.split("/") if p]
        node = self.root
        for p in parts[:-1]:
            node = node.children.setdefault(p, self._node(p, True, 0, node.mtime_ms))
        child = self._node(parts[-1], False, size, self.root.mtime_ms, seed=len(parts[-1]))
        self._cut_blocks(child)
        node.children[parts[-1]] = child

    def _cut_blocks(self, node):
        off = 0
        while off < node.size:
            length = min(self.block_size, node.size - off)
            bid = 1073741825 + len(self.blocks)
            node.blocks.append((bid, off, length))
            self.blocks[bid] = (node, off, length)
            off += length

    def lookup(self, path):
        if not path.startswith("/"):
            return None
        node = self.root
        for p in path.split("/"):
            if p == "":
                continue
            if not node.is_dir or p not in node.children:
                return None
            node = node.children[p]
        return node


def pattern_bytes(seed):
    # A 64 KiB block of pseudo-random bytes; virtual files repeat it.
    out = bytearray(PATTERN)
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    for i in range(PATTERN):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


class Content:
    """Reads the bytes of a file and caches the chunk checksums of virtual patterns."""

    def __init__(self, kind):
        self.kind = kind
        self.patterns = {}
        self.lock = threading.Lock()

    def pattern(self, seed):
        with self.lock:
            if seed not in self.patterns:
                data = pattern_bytes(seed)
                self.patterns[seed] = (data, chunk_sums(data, self.kind))
            return self.patterns[seed]

    def read(self, node, off, n):
        if node.source is not None:
            with open(node.source, "rb") as f:
                f.seek(off)
                return f.read(n)
        data, _ = self.pattern(node.pattern_seed)
        out = bytearray()
        while n > 0:
            i = off % PATTERN
            piece = data[i:i + n]
            out += piece
            off += len(piece)
            n -= len(piece)
        return bytes(out)

    def sums(self, node, off, data):
        if node.source is None and off % PATTERN == 0 and len(data) == PATTERN:
            return self.pattern(node.pattern_seed)[1]
        return chunk_sums(data, self.kind)


# ---------------------------------------------------------------- wire helpers

def read_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        piece = sock.recv(n - len(buf))
        if not piece:
            raise EOFError("peer closed")
        buf += piece
    return bytes(buf)


def sendv(sock, parts):
    """Sends the parts in one call when the kernel takes them all (the usual case)."""
    total = sum(len(p) for p in parts)
    sent = sock.sendmsg(parts)
    if sent < total:
        sock.sendall(b"".join(bytes(p) for p in parts)[sent:])


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def read_varint_from(data, pos):
    shift = 0
    value = 0
    while True:
        if pos >= len(data):
            raise ValueError("truncated varint")
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        if not b & 0x80:
            return value, pos
        shift += 7
        if shift > 63:
            raise ValueError("varint too long")


def read_varint_sock(sock):
    shift = 0
    value = 0
    while True:
        b = read_exact(sock, 1)[0]
        value |= (b & 0x7F) << shift
        if not b & 0x80:
            return value
        shift += 7
        if shift > 63:
            raise ValueError("varint too long")


def delimited(msg):
    data = msg.SerializeToString()
    return varint(len(data)) + data


def parse_delimited(data, pos, cls):
    n, pos = read_varint_from(data, pos)
    if pos + n > len(data):
        raise ValueError("delimited message beyond its frame")
    msg = cls()
    msg.ParseFromString(data[pos:pos + n])
    if not msg.IsInitialized():
        raise ValueError("missing required fields in " + cls.__name__)
    return msg, pos + n


# ---------------------------------------------------------------- block access tokens

def block_token(user, block_id, wrong=False, life=TOKEN_LIFE_MS / 1000.0):
    """A block access token for reading one block: an identifier naming its expiry, key, user,
    block pool, block and mode, and as password the HMAC-SHA1 of the identifier under the block
    key the DataNodes share."""
    expiry = int(time.time() * 1000 + life * 1000)
    ident = ("%d:%d:%s:%s:%d:READ" % (expiry, BLOCK_KEY_ID, user or "", POOL, block_id)).encode()
    key = BLOCK_KEYS[BLOCK_KEY_ID] + (b"-but-not-quite" if wrong else b"")
    return ident, hmac.new(key, ident, hashlib.sha1).digest()


def token_password(user_name, block_id):
    """The DataNode's side: the password of a DIGEST-MD5 user name (a token identifier in
    base64), after checking the token is one for this block and still valid."""
    try:
        ident = base64.b64decode(user_name, validate=True)
        expiry, key_id, _user, pool, bid, mode = ident.decode().split(":")
        expiry, key_id, bid = int(expiry), int(key_id), int(bid)
    except Exception:
        raise digest_md5.DigestError("Block token with an unreadable identifier")
    if key_id not in BLOCK_KEYS or pool != POOL or mode != "READ":
        raise digest_md5.DigestError("Block token with an unknown key or for another use")
    if block_id is not None and bid != block_id:
        raise digest_md5.DigestError("Block token is for block %d, not %d" % (bid, block_id))
    if expiry < time.time() * 1000:
        raise digest_md5.DigestError("Block token is expired")
    return base64.b64encode(hmac.new(BLOCK_KEYS[key_id], ident, hashlib.sha1).digest()).decode()


def parse_user(payload):
    user = digest_md5.parse_directives(payload.decode("utf-8", "replace")).get("username")
    if user is None:
        raise digest_md5.DigestError("DIGEST-MD5: response without username")
    return user


def token_names(request_ident, sasl_ident, block_id):
    """Whether the token of a request is the one the handshake proved and grants the block."""
    if request_ident != sasl_ident:
        return False
    try:
        return int(sasl_ident.decode().split(":")[4]) == block_id
    except Exception:
        return False


# ---------------------------------------------------------------- NameNode

class Stream:
    """The bytes of one NameNode connection, through the SASL security layer once integrity or
    privacy protects it (every frame then travels inside a WRAP message)."""

    def __init__(self, sock, pb):
        self.sock = sock
        self.pb = pb
        self.ctx = None
        self.encrypt = False
        self.buf = b""

    def raw_frame(self):
        n = struct.unpack(">I", read_exact(self.sock, 4))[0]
        if n > 64 << 20:
            raise ValueError("request frame too long: %d" % n)
        return read_exact(self.sock, n)

    def read(self, n):
        if self.ctx is None:
            return read_exact(self.sock, n)
        while len(self.buf) < n:
            hdr, msg = self.outer(self.raw_frame())
            if msg is None:
                raise ValueError("an unwrapped message inside a wrapped request")
            self.unwrap(msg)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def outer(self, raw):
        """The header and the WRAP message of a frame under the SASL call id; (header, None)
        for any other frame."""
        hdr, pos = parse_delimited(raw, 0, self.pb.RpcRequestHeaderProto)
        if hdr.callId != SASL_CALL_ID:
            return hdr, None
        msg, _ = parse_delimited(raw, pos, self.pb.RpcSaslProto)
        if msg.state != self.pb.RpcSaslProto.WRAP:
            raise ValueError("a sasl message on a protected connection")
        return hdr, msg

    def unwrap(self, msg):
        res = self.ctx.unwrap(msg.token)
        if res.encrypted != self.encrypt:
            raise ValueError("a message without the agreed protection")
        self.buf += res.message

    def frame(self):
        if self.ctx is not None and not self.buf:
            raw = self.raw_frame()
            _, msg = self.outer(raw)
            if msg is None:
                # As Hadoop's server does, a request that arrives unwrapped is taken as it is.
                return raw
            self.unwrap(msg)
        n = struct.unpack(">I", self.read(4))[0]
        if n > 64 << 20:
            raise ValueError("request frame too long: %d" % n)
        return self.read(n)

    def send(self, data):
        if self.ctx is None:
            self.sock.sendall(data)
            return
        pb = self.pb
        rh = pb.RpcResponseHeaderProto(callId=SASL_CALL_ID & 0xFFFFFFFF, status=pb.RpcResponseHeaderProto.SUCCESS)
        wrap = pb.RpcSaslProto(state=pb.RpcSaslProto.WRAP, token=self.ctx.wrap(data, self.encrypt).message)
        body = delimited(rh) + delimited(wrap)
        self.sock.sendall(struct.pack(">I", len(body)) + body)

class NameNode:
    def __init__(self, pb, tree, args, index, datanodes):
        self.pb = pb
        self.tree = tree
        self.args = args
        self.index = index
        self.datanodes = datanodes
        self.standby = index in args.standby

    def status(self, node, name):
        pb = self.pb
        st = pb.HdfsFileStatusProto()
        st.fileType = st.IS_DIR if node.is_dir else st.IS_FILE
        st.path = name.encode()
        st.length = 0 if node.is_dir else node.size
        st.permission.perm = 0o755 if node.is_dir else 0o644
        st.owner = "hdfs"
        st.group = "supergroup"
        st.modification_time = node.mtime_ms
        st.access_time = node.mtime_ms
        st.block_replication = 0 if node.is_dir else len(self.datanodes)
        st.blocksize = 0 if node.is_dir else self.tree.block_size
        st.fileId = node.file_id
        st.childrenNum = len(node.children) if node.is_dir else 0
        return st

    def denied(self, path):
        return any(path == d or path.startswith(d.rstrip("/") + "/") for d in self.args.deny)

    def located(self, node, offset, length, user):
        pb = self.pb
        lbs = pb.LocatedBlocksProto()
        lbs.fileLength = node.size
        lbs.underConstruction = False
        lbs.isLastBlockComplete = True
        end = offset + length
        for bid, off, blen in node.blocks:
            if off + blen <= offset or off >= end:
                continue
            lb = lbs.blocks.add()
            lb.b.poolId = POOL
            lb.b.blockId = bid
            lb.b.generationStamp = 1001
            lb.b.numBytes = blen
            lb.offset = off
            lb.corrupt = False
            if self.args.data_protection:
                ident, password = block_token(user, bid, self.args.bad_token, self.args.token_life)
                lb.blockToken.identifier = ident
                lb.blockToken.password = password
                lb.blockToken.kind = "HDFS_BLOCK_TOKEN"
            else:
                lb.blockToken.identifier = b""
                lb.blockToken.password = b""
                lb.blockToken.kind = ""
            lb.blockToken.service = ""
            for i, port in enumerate(self.datanodes):
                loc = lb.locs.add()
                loc.id.ipAddr = "127.0.0.1"
                loc.id.hostName = "localhost"
                loc.id.datanodeUuid = "dn-%d" % i
                loc.id.xferPort = port
                loc.id.infoPort = 0
                loc.id.ipcPort = 0
        return lbs

    def call(self, method, payload, pos, user):
        """Returns (response message, None) or (None, (exception class, message))."""
        pb = self.pb
        if user in self.args.deny_user:
            return None, (DENIED, "Permission denied: user=%s" % user)
        if self.standby or time.monotonic() < self.args.standby_until or (
                self.args.standby_file and os.path.exists(self.args.standby_file)):
            return None, (STANDBY, "Operation category READ is not supported in state standby")
        if method == "getFileInfo":
            req, _ = parse_delimited(payload, pos, pb.GetFileInfoRequestProto)
            resp = pb.GetFileInfoResponseProto()
            node = self.tree.lookup(req.src)
            if node is not None:
                resp.fs.CopyFrom(self.status(node, ""))
            return resp, None
        if method == "getListing":
            req, _ = parse_delimited(payload, pos, pb.GetListingRequestProto)
            if self.denied(req.src):
                return None, (DENIED, "Permission denied: user=test, access=READ_EXECUTE, inode=\"%s\"" % req.src)
            resp = pb.GetListingResponseProto()
            node = self.tree.lookup(req.src)
            if node is None:
                return resp, None
            if not node.is_dir:
                resp.dirList.partialListing.append(self.status(node, ""))
                resp.dirList.remainingEntries = 0
                return resp, None
            # As a NameNode does: the children in its order, the page starting at the first
            # name after startAfter in that same order (startAfter need not be a name).
            mode = self.args.hostile_nn
            order = (lambda n: n if isinstance(n, bytes) else n.encode()) if mode == "unsigned" else name_order
            names = sorted(node.children, key=order)
            if req.startAfter and mode != "restart":
                after = order(req.startAfter)
                names = [n for n in names if order(n) > after or
                         (mode == "repeat" and n.encode() == req.startAfter)]
            page = names[:self.args.page]
            if self.args.hostile_nn == "stuck":
                page = []
            for n in page:
                resp.dirList.partialListing.append(self.status(node.children[n], n))
            resp.dirList.remainingEntries = len(names) - len(page)
            if self.args.hostile_nn == "vast":
                resp.dirList.remainingEntries = 10000000
            return resp, None
        if method == "getBlockLocations":
            req, _ = parse_delimited(payload, pos, pb.GetBlockLocationsRequestProto)
            if self.denied(req.src):
                return None, (DENIED, "Permission denied: user=test, access=READ, inode=\"%s\"" % req.src)
            node = self.tree.lookup(req.src)
            if node is None:
                return None, (NOT_FOUND, "File does not exist: %s" % req.src)
            if node.is_dir:
                return None, (NOT_FOUND, "Path is not a file: %s" % req.src)
            resp = pb.GetBlockLocationsResponseProto()
            resp.locations.CopyFrom(self.located(node, req.offset, req.length, user))
            return resp, None
        if method == "getServerDefaults":
            resp = pb.GetServerDefaultsResponseProto()
            d = resp.serverDefaults
            d.blockSize = self.tree.block_size
            d.bytesPerChecksum = CHUNK
            d.writePacketSize = PACKET
            d.replication = len(self.datanodes)
            d.fileBufferSize = 4096
            d.encryptDataTransfer = False
            d.trashInterval = 0
            d.checksumType = self.args.checksum_kind
            return resp, None
        log("unknown method", method)
        return None, (NO_METHOD, "Unknown method %s called on %s protocol." % (method, PROTOCOL))

    def frame(self, parts):
        body = b"".join(parts)
        mode = self.args.hostile_nn
        if mode in ("stuck", "repeat", "restart", "unsigned"):
            mode = ""
        if mode == "huge":
            return struct.pack(">I", 0x7FFFFFF0) + body
        if mode == "big":
            return struct.pack(">I", 32 << 20) + body
        if mode == "overrun":
            # The first delimited length claims more bytes than the frame holds.
            return struct.pack(">I", len(body)) + varint(len(body) + 100) + body[1:]
        return struct.pack(">I", len(body)) + body

    def sasl_reply(self, stream, state, token=None, auths=()):
        pb = self.pb
        rh = pb.RpcResponseHeaderProto(callId=SASL_CALL_ID & 0xFFFFFFFF, status=pb.RpcResponseHeaderProto.SUCCESS)
        msg = pb.RpcSaslProto(state=state)
        if token is not None:
            msg.token = token
        for a in auths:
            msg.auths.add().CopyFrom(a)
        body = delimited(rh) + delimited(msg)
        stream.send(struct.pack(">I", len(body)) + body)

    def sasl(self, stream):
        """The server side of SASL GSSAPI under the SASL call id; returns the authenticated
        principal, or None when the exchange fails."""
        import gssapi
        pb = self.pb
        S = pb.RpcSaslProto
        offered = sum(QOP_BITS[q] for q in self.args.qop.split(","))
        ctx = None
        phase = "negotiate"
        for _ in range(16):
            payload = stream.frame()
            hdr, pos = parse_delimited(payload, 0, pb.RpcRequestHeaderProto)
            if hdr.callId != SASL_CALL_ID:
                log("a call before the sasl exchange ended")
                return None
            msg, _ = parse_delimited(payload, pos, S)
            if phase == "negotiate" and msg.state == S.NEGOTIATE:
                auth = S.SaslAuth(method="KERBEROS", mechanism="GSSAPI", protocol="nn", serverId="localhost")
                self.sasl_reply(stream, S.NEGOTIATE, auths=[auth])
                phase = "initiate"
                continue
            if phase == "initiate" and msg.state == S.INITIATE:
                if len(msg.auths) != 1 or msg.auths[0].mechanism != "GSSAPI":
                    log("initiate without GSSAPI", msg.auths)
                    return None
                ctx = gssapi.SecurityContext(creds=gssapi.Credentials(usage="accept"), usage="accept")
                phase = "context"
            elif msg.state != S.RESPONSE:
                log("unexpected sasl state", msg.state, "in", phase)
                return None
            if phase == "context":
                try:
                    out = ctx.step(msg.token)
                except gssapi.exceptions.GSSError as e:
                    log("context refused:", e)
                    return None
                if not ctx.complete or out:
                    self.sasl_reply(stream, S.CHALLENGE, out or b"")
                    if ctx.complete:
                        phase = "offer"
                    continue
                phase = "offer"
            if phase == "offer":
                offer = bytes([offered, 0, 0x10, 0])
                self.sasl_reply(stream, S.CHALLENGE, ctx.wrap(offer, False).message)
                phase = "choice"
                continue
            if phase == "choice":
                choice = ctx.unwrap(msg.token).message
                chosen = choice[0] if choice else 0
                if chosen not in (1, 2, 4) or not chosen & offered:
                    log("a layer that was not offered", chosen)
                    return None
                self.sasl_reply(stream, S.SUCCESS)
                if chosen != 1:
                    stream.ctx = ctx
                    stream.encrypt = chosen == 4
                log("sasl done for", ctx.initiator_name, "layer", chosen)
                return str(ctx.initiator_name)
        log("sasl exchange too long")
        return None

    def serve(self, sock):
        pb = self.pb
        head = read_exact(sock, 7)
        if head[:4] != b"hrpc" or head[4] != 9 or head[5] != 0:
            log("bad connection header", head)
            return
        stream = Stream(sock, pb)
        principal = None
        if head[6] == 0xDF and self.args.keytab:
            principal = self.sasl(stream)
            if principal is None:
                rh = pb.RpcResponseHeaderProto(callId=SASL_CALL_ID & 0xFFFFFFFF, status=pb.RpcResponseHeaderProto.FATAL,
                                               exceptionClassName=DENIED, errorMsg="GSS initiate failed")
                body = delimited(rh)
                sock.sendall(struct.pack(">I", len(body)) + body)
                return
        elif head[6] != 0:
            log("unsupported auth protocol", head[6])
            return
        have_context = False
        user = ""
        opened = time.monotonic()
        if self.args.idle_close > 0:
            # A connection quiet for that long is closed (a socket.timeout ends the handler).
            sock.settimeout(self.args.idle_close)
        while True:
            payload = stream.frame()
            hdr, pos = parse_delimited(payload, 0, pb.RpcRequestHeaderProto)
            if len(hdr.clientId) != 16 and hdr.callId != -3:
                log("bad client id")
                return
            if hdr.callId == -3:
                ctx, _ = parse_delimited(payload, pos, pb.IpcConnectionContextProto)
                if ctx.protocol != PROTOCOL:
                    log("bad protocol", ctx.protocol)
                    return
                have_context = True
                user = ctx.userInfo.effectiveUser
                if principal is not None:
                    # The effective user must be the authenticated one (no proxy users here).
                    user = principal.split("@")[0] if user in (principal, principal.split("@")[0]) else ""
                continue
            if not have_context:
                log("call before the connection context")
                return
            if hdr.rpcKind != pb.RPC_PROTOCOL_BUFFER:
                log("bad rpc kind", hdr.rpcKind)
                return
            req_head, pos = parse_delimited(payload, pos, pb.RequestHeaderProto)
            if req_head.declaringClassProtocolName != PROTOCOL or req_head.clientProtocolVersion != 1:
                log("bad request header", req_head)
                return
            if self.args.keytab and principal is None:
                resp, exc = None, (DENIED, "SIMPLE authentication is not enabled.  Available:[KERBEROS]")
            elif principal is not None and not user:
                resp, exc = None, (DENIED, "the effective user is not the authenticated principal")
            else:
                resp, exc = self.call(req_head.methodName, payload, pos, user)
            rh = pb.RpcResponseHeaderProto()
            rh.callId = hdr.callId & 0xFFFFFFFF
            rh.clientId = hdr.clientId
            rh.serverIpcVersionNum = 9
            if exc is None:
                rh.status = rh.SUCCESS
                stream.send(self.frame([delimited(rh), delimited(resp)]))
            else:
                rh.status = rh.ERROR
                rh.exceptionClassName = exc[0]
                rh.errorMsg = exc[1]
                rh.errorDetail = rh.ERROR_APPLICATION
                stream.send(self.frame([delimited(rh)]))
            if self.args.conn_life > 0 and time.monotonic() - opened > self.args.conn_life:
                return


# ---------------------------------------------------------------- DataNode

class SaslSocket:
    """A DataNode connection under the DIGEST-MD5 integrity or privacy layer, with the socket
    calls the DataNode makes: every message it sends is wrapped, every token it receives is
    unwrapped."""

    def __init__(self, sock, digest, whole):
        self.sock = sock
        self.digest = digest
        self.whole = whole
        self.logged = False
        self.buf = b""

    def recv(self, n):
        while not self.buf:
            length = struct.unpack(">I", read_exact(self.sock, 4))[0]
            if length > digest_md5.MAXBUF:
                raise ValueError("wrapped token of %d bytes" % length)
            self.buf = self.digest.unwrap(read_exact(self.sock, length))
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def sendall(self, data):
        if self.whole:
            # What a real DataNode does: each write (one packet) goes out as one token,
            # whatever receive buffer the client announced.
            token = self.digest.wrap(bytes(data))
            if len(token) - 4 > self.digest.client_maxbuf and not self.logged:
                self.logged = True
                log("datanode sent a wrapped token of %d bytes, past the client's maxbuf %d" %
                    (len(token) - 4, self.digest.client_maxbuf))
            self.sock.sendall(token)
            return
        step = self.digest.client_maxbuf - 16
        for i in range(0, max(len(data), 1), step):
            self.sock.sendall(self.digest.wrap(bytes(data[i:i + step])))

    def sendmsg(self, parts):
        data = b"".join(bytes(p) for p in parts)
        self.sendall(data)
        return len(data)

    def settimeout(self, t):
        self.sock.settimeout(t)


class DataNode:
    def __init__(self, pb, tree, content, args, index):
        self.pb = pb
        self.tree = tree
        self.content = content
        self.args = args
        self.index = index
        self.heads = {}  # packet heads of whole patterns, by (offset, seqno): reads repeat them

    def sasl_message(self, sock, payload=None, error=None, token_error=False):
        pb = self.pb
        m = pb.DataTransferEncryptorMessageProto()
        if error is None:
            m.status = m.SUCCESS
            m.payload = payload
        else:
            m.status = m.ERROR
            m.message = error
            m.accessTokenError = token_error
        sock.sendall(delimited(m))

    def sasl(self, sock):
        """The server side of the handshake after the magic number: returns the socket to go on
        with (wrapped when a layer was agreed) and the token identifier the client proved it
        holds, or (None, None) when the handshake fails."""
        pb = self.pb
        levels = self.args.data_protection.split(",")
        digest = digest_md5.DigestServer(levels, lambda user: token_password(user, None))
        hostile = self.args.hostile_sasl
        try:
            first = self.read_sasl(sock)
            if first.status != first.SUCCESS:
                return None, None
            if hostile == "stall":
                time.sleep(30)
                return None, None
            if hostile == "huge":
                sock.sendall(b"\x80\x80\x80\x80\x08")
                return None, None
            if hostile == "cut":
                m = pb.DataTransferEncryptorMessageProto(status=0, payload=digest.challenge())
                sock.sendall(delimited(m)[:20])
                return None, None
            self.sasl_message(sock, digest.challenge())
            answer = self.read_sasl(sock)
            user = parse_user(answer.payload)
            rspauth = digest.respond(answer.payload)
        except digest_md5.DigestError as e:
            log("datanode sasl refused:", e)
            self.sasl_message(sock, error=str(e), token_error=str(e).startswith("Block token"))
            return None, None
        self.sasl_message(sock, rspauth)
        log("datanode sasl done, qop", digest.qop, "cipher", digest.cipher)
        ident = base64.b64decode(user)
        if hostile == "token":
            sock.sendall(struct.pack(">I", 0x7FFFFFF0))
            return None, None
        if hostile == "over":
            over = 32 << 20
            sock.sendall(struct.pack(">I", over))
            sock.sendall(bytes(1 << 20))
            return None, None
        if hostile == "half":
            sock.sendall(struct.pack(">I", 200000) + bytes(100000))
            # The connection ends with a FIN, once what the client sends has been read: closing
            # on unread bytes would reset it, and the client would see a reset, not the cut.
            sock.shutdown(socket.SHUT_WR)
            sock.settimeout(10)
            try:
                while sock.recv(65536):
                    pass
            except OSError:
                pass
            return None, None
        return (SaslSocket(sock, digest, self.args.whole_packets) if digest.layered else sock), ident

    def read_sasl(self, sock):
        n = read_varint_sock(sock)
        if n > 1 << 16:
            raise digest_md5.DigestError("sasl message too long")
        m = self.pb.DataTransferEncryptorMessageProto()
        m.ParseFromString(read_exact(sock, n))
        return m

    def serve(self, sock):
        pb = self.pb
        ident = None
        if self.args.data_protection:
            magic = struct.unpack(">I", read_exact(sock, 4))[0]
            if magic != SASL_MAGIC:
                log("a connection without the sasl handshake refused")
                return
            sock, ident = self.sasl(sock)
            if sock is None:
                return
        head = read_exact(sock, 3)
        version, op = struct.unpack(">HB", head)
        if version != 28 or op != 81:
            log("bad data transfer header", version, op)
            return
        n = read_varint_sock(sock)
        if n > 1 << 20:
            return
        req = pb.OpReadBlockProto()
        req.ParseFromString(read_exact(sock, n))
        blk = req.header.baseHeader.block
        found = self.tree.blocks.get(blk.blockId)
        resp = pb.BlockOpResponseProto()
        if ident is not None and not token_names(req.header.baseHeader.token.identifier, ident, blk.blockId):
            resp.status = pb.ERROR_ACCESS_TOKEN
            resp.message = "Block token does not grant reading block %d" % blk.blockId
            sock.sendall(delimited(resp))
            return
        if found is None or blk.poolId != POOL or req.offset + req.len > found[2]:
            resp.status = pb.ERROR
            resp.message = "replica not found for block %d" % blk.blockId
            sock.sendall(delimited(resp))
            return
        node, block_off, block_len = found
        if self.index in self.args.stall:
            time.sleep(30)
            return
        start = req.offset - req.offset % CHUNK
        end = min(block_len, req.offset + req.len)
        resp.status = pb.SUCCESS
        resp.readOpChecksumInfo.checksum.type = self.args.checksum_kind
        resp.readOpChecksumInfo.checksum.bytesPerChecksum = CHUNK
        resp.readOpChecksumInfo.chunkOffset = start
        sock.sendall(delimited(resp))
        if not self.send_packets(sock, node, block_off, start, end, block_len):
            return
        try:
            sock.settimeout(2)
            read_varint_sock(sock)
        except Exception:
            pass

    def head(self, off, seq, last, sums_len, data_len):
        h = self.pb.PacketHeaderProto()
        h.offsetInBlock = off
        h.seqno = seq
        h.lastPacketInBlock = last
        h.dataLen = data_len
        hb = h.SerializeToString()
        return struct.pack(">IH", 4 + sums_len + data_len, len(hb)) + hb

    def packet(self, off, seq, last, sums, data):
        return self.head(off, seq, last, len(sums), len(data)) + sums + data

    def send_packets(self, sock, node, block_off, start, end, block_len):
        corrupt = self.index in self.args.corrupt
        hostile = self.args.hostile_dn
        seq = 0
        off = start
        packet = self.args.packet_size
        while off < end:
            n = min(packet, end - off)
            if (node.source is None and not corrupt and not hostile and n == PATTERN and
                    (block_off + off) % PATTERN == 0):
                # A whole pattern: sent from the cached bytes without copying them.
                data, sums = self.content.pattern(node.pattern_seed)
                key = (off, seq)
                head = self.heads.get(key)
                if head is None:
                    head = self.heads[key] = self.head(off, seq, False, len(sums), n)
                sendv(sock, [head, sums, data])
                off += n
                seq += 1
                continue
            data = self.content.read(node, block_off + off, n)
            sums = self.content.sums(node, block_off + off, data)
            if corrupt:
                data = bytes([data[0] ^ 0xFF]) + data[1:]
            pkt = self.packet(off, seq, False, sums, data)
            if hostile == "truncated":
                sock.sendall(pkt[:len(pkt) // 2])
                return False
            if hostile == "huge":
                sock.sendall(struct.pack(">IH", 0x7FFFFFF0, 0))
                return False
            sock.sendall(pkt)
            if self.index in self.args.vanish:
                return False
            off += n
            seq += 1
        if hostile == "overlong":
            extra = b"\x00" * CHUNK
            sock.sendall(self.packet(off, seq, False, chunk_sums(extra, self.args.checksum_kind), extra))
            seq += 1
        sock.sendall(self.packet(off, seq, True, b"", b""))
        return True


# ---------------------------------------------------------------- servers

class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    # The listen backlog. socketserver's default of 5 overflows when a client opens a burst of
    # connections while this process is short of CPU (one accepting thread under the GIL): the
    # kernel then completes the handshakes with SYN cookies it cannot queue and answers the
    # client's first bytes with a reset. Every connection a client opens must wait its turn.
    request_queue_size = 1024


def start(handler_obj):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                handler_obj.serve(self.request)
            except (EOFError, ConnectionError, socket.timeout):
                pass
            except Exception as e:  # a broken request: log it and drop the connection
                log("error:", repr(e))
    srv = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


class Plain:
    """Streams the bytes of one file on a bare TCP connection: the benchmark's anchor."""

    def __init__(self, tree, content, path):
        self.tree = tree
        self.content = content
        self.path = path

    def serve(self, sock):
        node = self.tree.lookup(self.path) if self.path else None
        if node is None or node.is_dir:
            return
        off = 0
        while off < node.size:
            n = min(PACKET, node.size - off)
            if node.source is None and n == PATTERN and off % PATTERN == 0:
                sock.sendall(self.content.pattern(node.pattern_seed)[0])
            else:
                sock.sendall(self.content.read(node, off, n))
            off += n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pb2", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--ports-file", required=True)
    ap.add_argument("--namenodes", type=int, default=1)
    ap.add_argument("--datanodes", type=int, default=3)
    ap.add_argument("--block-size", type=int, default=1 << 20)
    ap.add_argument("--page", type=int, default=1000)
    ap.add_argument("--packet-size", type=int, default=PACKET)
    ap.add_argument("--whole-packets", action="store_true")
    ap.add_argument("--checksum", choices=["crc32c", "crc32"], default="crc32c")
    ap.add_argument("--virtual", action="append", default=[], help="PATH:SIZE")
    ap.add_argument("--plain", default="", help="the path the plain port streams")
    ap.add_argument("--standby", type=int, action="append", default=[])
    ap.add_argument("--all-standby", type=float, default=0)
    ap.add_argument("--standby-file", default="")
    ap.add_argument("--corrupt", type=int, action="append", default=[])
    ap.add_argument("--refuse", type=int, action="append", default=[])
    ap.add_argument("--vanish", type=int, action="append", default=[])
    ap.add_argument("--stall", type=int, action="append", default=[])
    ap.add_argument("--idle-close", type=float, default=0)
    ap.add_argument("--conn-life", type=float, default=0)
    ap.add_argument("--deny", action="append", default=[])
    ap.add_argument("--deny-user", action="append", default=[])
    ap.add_argument("--hostile-nn", default="")
    ap.add_argument("--hostile-dn", default="")
    ap.add_argument("--lifetime", type=float, default=120)
    ap.add_argument("--keytab", default="")
    ap.add_argument("--krb5-conf", default="")
    ap.add_argument("--qop", default="authentication,integrity,privacy")
    ap.add_argument("--data-protection", default="")
    ap.add_argument("--bad-token", action="store_true")
    ap.add_argument("--token-life", type=float, default=TOKEN_LIFE_MS / 1000.0)
    ap.add_argument("--hostile-sasl", default="")
    args = ap.parse_args()
    if args.keytab:
        os.environ["KRB5_KTNAME"] = args.keytab
        os.environ["KRB5_CONFIG"] = args.krb5_conf
        import gssapi  # noqa: F401 (fails at start when python3-gssapi is missing)
    args.checksum_kind = 2 if args.checksum == "crc32c" else 1
    args.standby_until = time.monotonic() + args.all_standby if args.all_standby > 0 else 0
    sys.path.insert(0, args.pb2)
    import hadoop_subset_pb2 as pb

    tree = Tree(args.root, args.virtual, args.block_size)
    content = Content(args.checksum_kind)
    dn_ports = []
    servers = []
    for i in range(args.datanodes):
        srv = start(DataNode(pb, tree, content, args, i))
        dn_ports.append(srv.server_address[1])
        servers.append(srv)
    for i in args.refuse:
        servers[i].shutdown()
        servers[i].server_close()
    nn_ports = []
    for i in range(args.namenodes):
        srv = start(NameNode(pb, tree, args, i, dn_ports))
        nn_ports.append(srv.server_address[1])
    plain = start(Plain(tree, content, args.plain))
    ports = {"namenodes": nn_ports, "datanodes": dn_ports, "plain": plain.server_address[1]}
    tmp = args.ports_file + ".tmp"
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.rename(tmp, args.ports_file)
    active = [p for i, p in enumerate(nn_ports) if i not in args.standby] or nn_ports
    print("PORT %d" % active[0], flush=True)

    done = threading.Event()

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except Exception:
            pass
        done.set()
    threading.Thread(target=watch_stdin, daemon=True).start()
    done.wait(args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
