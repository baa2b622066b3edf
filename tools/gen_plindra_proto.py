#!/usr/bin/env python3
"""Generates the key-value store's message records from lib/plindra/proto/*.proto.

For each schema file X.proto it writes X_gen.h and X_gen.cpp beside it: the
records with their getters, size pass, back-to-front writer, decoder, merge,
unknown-field discard and text form, the enum constants and tables, and the
gzip-compressed serialised file descriptor that the registry is given.

Usage: gen_plindra_proto.py [--out DIR]   (DIR defaults to lib/plindra/proto)
Only the standard library is used; the output is deterministic.
"""

import gzip
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROTO_DIR = os.path.join(ROOT, "lib", "plindra", "proto")
FILES = ["api.proto", "proxy.proto"]
NS = "::plindra::proto"

SCALARS = {
    "uint64": ("uint64_t", 4),
    "int32": ("int32_t", 5),
    "uint32": ("uint32_t", 13),
    "bool": ("bool", 8),
    "string": ("std::string", 9),
    "bytes": (NS + "::Bytes", 12),
}


# ---------------------------------------------------------------- parsing


class Enum:
    def __init__(self, name):
        self.name = name
        self.values = []  # (name, number)


class Field:
    def __init__(self, label, type_, name, number, default, oneof):
        self.label = label  # optional, required, repeated
        self.type = type_
        self.name = name
        self.number = number
        self.default = default
        self.oneof = oneof  # oneof name or None
        self.kind = None  # scalar type, "enum" or "message"
        self.ref = None  # Enum or Message

    @property
    def member(self):
        return camel(self.name)


class Message:
    def __init__(self, name, parent):
        self.name = name
        self.parent = parent
        self.fields = []
        self.nested = []
        self.oneofs = []
        self.path = []

    @property
    def full(self):
        return (self.parent.full if self.parent else "plindra") + "." + self.name

    @property
    def cname(self):
        return (self.parent.cname + "_" if self.parent else "") + self.name


class File:
    def __init__(self, name):
        self.name = name
        self.base = name[: -len(".proto")]
        self.imports = []
        self.enums = []
        self.messages = []
        self.services = []  # (name, [(method, in, out)])


def camel(s):
    return "".join(p[:1].upper() + p[1:] for p in s.split("_"))


def json_name(s):
    parts = s.split("_")
    return parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])


def tokenize(text):
    text = re.sub(r"//[^\n]*", "", text)
    return re.findall(r'"[^"]*"|[A-Za-z_][A-Za-z0-9_.]*|-?\d+|[{}=;()\[\],<>]', text)


def parse(path):
    f = File(os.path.basename(path))
    toks = tokenize(open(path).read())
    pos = [0]

    def peek():
        return toks[pos[0]]

    def take(expect=None):
        t = toks[pos[0]]
        pos[0] += 1
        if expect is not None and t != expect:
            raise SystemExit("%s: expected %r, got %r" % (path, expect, t))
        return t

    def parse_field(msg, label, oneof):
        type_ = take()
        name = take()
        take("=")
        number = int(take())
        default = None
        if peek() == "[":
            take("[")
            take("default")
            take("=")
            default = take().strip('"') if peek().startswith('"') else take()
            take("]")
        take(";")
        msg.fields.append(Field(label, type_, name, number, default, oneof))

    def parse_enum():
        e = Enum(take())
        take("{")
        while peek() != "}":
            n = take()
            take("=")
            e.values.append((n, int(take())))
            take(";")
        take("}")
        return e

    def parse_message(parent):
        m = Message(take(), parent)
        take("{")
        while peek() != "}":
            t = take()
            if t == "message":
                m.nested.append(parse_message(m))
            elif t == "oneof":
                name = take()
                m.oneofs.append(name)
                take("{")
                while peek() != "}":
                    parse_field(m, "optional", name)
                take("}")
            elif t in ("optional", "required", "repeated"):
                parse_field(m, t, None)
            else:
                raise SystemExit("%s: unexpected %r" % (path, t))
        take("}")
        return m

    while pos[0] < len(toks):
        t = take()
        if t == "syntax":
            take("=")
            take()
            take(";")
        elif t == "package":
            take("plindra")
            take(";")
        elif t == "import":
            f.imports.append(take().strip('"'))
            take(";")
        elif t == "enum":
            f.enums.append(parse_enum())
        elif t == "message":
            f.messages.append(parse_message(None))
        elif t == "service":
            name = take()
            take("{")
            methods = []
            while peek() != "}":
                take("rpc")
                mname = take()
                take("(")
                req = take()
                take(")")
                take("returns")
                take("(")
                resp = take()
                take(")")
                take(";")
                methods.append((mname, req, resp))
            take("}")
            f.services.append((name, methods))
        else:
            raise SystemExit("%s: unexpected %r" % (path, t))
    return f


def all_messages(f):
    out = []

    def walk(m, path):
        m.path = path
        out.append(m)
        for i, n in enumerate(m.nested):
            walk(n, path + [i])

    for i, m in enumerate(f.messages):
        walk(m, [i])
    return out


def resolve(files):
    enums = {}
    msgs = {}
    for f in files:
        for e in f.enums:
            enums[e.name] = e
        for m in all_messages(f):
            msgs[m.full] = m
    for f in files:
        for m in all_messages(f):
            for fd in m.fields:
                if fd.type in SCALARS:
                    fd.kind = fd.type
                    continue
                # Look the name up from the innermost scope outwards.
                scope = m
                found = None
                while True:
                    prefix = scope.full if scope else "plindra"
                    cand = prefix + "." + fd.type
                    if cand in msgs:
                        found = msgs[cand]
                        break
                    if scope is None:
                        break
                    scope = scope.parent
                if found is not None:
                    fd.kind, fd.ref = "message", found
                elif fd.type in enums:
                    fd.kind, fd.ref = "enum", enums[fd.type]
                else:
                    raise SystemExit("unknown type %s in %s" % (fd.type, m.full))
    return enums, msgs


# ------------------------------------------------------ descriptor bytes


def pb_varint(v):
    if v < 0:
        v += 1 << 64
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def pb_field(num, value):
    if isinstance(value, int):
        return pb_varint(num << 3) + pb_varint(value)
    if isinstance(value, str):
        value = value.encode()
    return pb_varint(num << 3 | 2) + pb_varint(len(value)) + value


def descriptor_of_field(fd, oneof_index):
    label = {"optional": 1, "required": 2, "repeated": 3}[fd.label]
    if fd.kind == "message":
        ftype, tname = 11, "." + fd.ref.full
    elif fd.kind == "enum":
        ftype, tname = 14, ".plindra." + fd.ref.name
    else:
        ftype, tname = SCALARS[fd.kind][1], None
    out = pb_field(1, fd.name) + pb_field(3, fd.number) + pb_field(4, label) + pb_field(5, ftype)
    if tname:
        out += pb_field(6, tname)
    if fd.default is not None:
        out += pb_field(7, fd.default)
    if oneof_index is not None:
        out += pb_field(9, oneof_index)
    out += pb_field(10, json_name(fd.name))
    return out


def descriptor_of_message(m):
    out = pb_field(1, m.name)
    for fd in m.fields:
        idx = m.oneofs.index(fd.oneof) if fd.oneof else None
        out += pb_field(2, descriptor_of_field(fd, idx))
    for n in m.nested:
        out += pb_field(3, descriptor_of_message(n))
    for o in m.oneofs:
        out += pb_field(8, pb_field(1, o))
    return out


def descriptor_of_file(f):
    out = pb_field(1, f.name) + pb_field(2, "plindra")
    for imp in f.imports:
        out += pb_field(3, imp)
    for m in f.messages:
        out += pb_field(4, descriptor_of_message(m))
    for e in f.enums:
        body = pb_field(1, e.name)
        for n, v in e.values:
            body += pb_field(2, pb_field(1, n) + pb_field(2, v))
        out += pb_field(5, body)
    for name, methods in f.services:
        body = pb_field(1, name)
        for mname, req, resp in methods:
            body += pb_field(2, pb_field(1, mname) + pb_field(2, ".plindra." + req) +
                             pb_field(3, ".plindra." + resp))
        out += pb_field(6, body)
    return out


# ------------------------------------------------------------ C++ output


def ctype(fd):
    if fd.kind == "message":
        return NS + "::" + fd.ref.cname
    if fd.kind == "enum":
        return NS + "::" + fd.ref.name
    return SCALARS[fd.kind][0]


def member_type(fd):
    t = ctype(fd)
    if fd.label == "repeated":
        return "std::vector<%s>" % t
    return "std::optional<%s>" % t


def tag(fd, wt):
    return (fd.number << 3) | wt


def wire_type(fd):
    return 2 if fd.kind in ("string", "bytes", "message") else 0


def enum_default(fd):
    for n, v in fd.ref.values:
        if n == fd.default:
            return v
    raise SystemExit("bad default " + fd.default)


def default_expr(fd):
    """The getter's value for an absent field (scalars and enums)."""
    if fd.kind == "enum":
        v = enum_default(fd) if fd.default is not None else 0
        return "static_cast<%s>(%d)" % (ctype(fd), v)
    if fd.kind == "bool":
        return "false"
    if fd.kind == "string":
        return None
    return "0"


def has_named_default(fd):
    # The named constants exist for declared numeric and enum defaults.
    return fd.default is not None and fd.kind in ("enum", "uint64", "int32", "uint32")


def alt_name(m, fd):
    return "%s_%s" % (m.cname, fd.member)


def varint_value(fd, expr):
    if fd.kind in ("int32", "enum"):
        return "static_cast<uint64_t>(static_cast<int64_t>(%s))" % expr
    if fd.kind == "bool":
        return "static_cast<uint64_t>(%s ? 1 : 0)" % expr
    return "static_cast<uint64_t>(%s)" % expr


class Gen:
    def __init__(self, f, suffix, enums):
        self.f = f
        self.suffix = suffix  # "Api" or "Proxy"
        self.enums = enums
        self.msgs = all_messages(f)
        self.h = []
        self.c = []

    # ---- ordering: a record is defined after every record it holds by value
    def ordered(self):
        done, out = set(), []

        def visit(m):
            if m.full in done:
                return
            done.add(m.full)
            for fd in m.fields:
                if fd.kind == "message" and fd.ref in self.msgs:
                    visit(fd.ref)
            out.append(m)

        for m in self.msgs:
            visit(m)
        return out

    def sov(self):
        return "sov" + self.suffix

    def errs(self):
        s = self.suffix
        return "%s::wire::FileErrors{&ErrIntOverflow%s, &ErrInvalidLength%s, &ErrUnexpectedEndOfGroup%s}" % (
            NS, s, s, s)

    # ------------------------------------------------------------ header
    def header(self):
        h = self.h
        f = self.f
        h.append("// Generated by tools/gen_plindra_proto.py from %s. Do not edit." % f.name)
        h.append("// The records of the schema file with their codecs; a record belongs to one thread at")
        h.append("// a time, the tables and error values are read-only after start-up.")
        h.append("#pragma once")
        h.append("")
        h.append("#include <cstdint>")
        h.append("#include <map>")
        h.append("#include <optional>")
        h.append("#include <span>")
        h.append("#include <string>")
        h.append("#include <string_view>")
        h.append("#include <variant>")
        h.append("#include <vector>")
        h.append("")
        h.append('#include "lib/base/error.h"')
        h.append('#include "lib/base/result.h"')
        h.append('#include "lib/plindra/proto/message.h"')
        h.append('#include "lib/plindra/proto/wire.h"')
        for imp in f.imports:
            h.append('#include "lib/plindra/proto/%s_gen.h"' % imp[: -len(".proto")])
        h.append("")
        h.append("namespace plindra::proto {")
        h.append("")
        s = self.suffix
        h.append("// The decoders' shared error values of %s (compared by identity)." % f.name)
        h.append("extern const base::Error ErrInvalidLength%s;" % s)
        h.append("extern const base::Error ErrIntOverflow%s;" % s)
        h.append("extern const base::Error ErrUnexpectedEndOfGroup%s;" % s)
        h.append("")
        h.append("// The length of the varint of x, and the writer that ends it just in front of offset")
        h.append("// (returns where it begins, or -1 when the buffer has no room in front of offset).")
        h.append("inline int64_t sov%s(uint64_t x) { return wire::Sov(x); }" % s)
        h.append("inline int64_t encodeVarint%s(std::span<uint8_t> dAtA, int64_t offset, uint64_t v) {" % s)
        h.append("  return wire::EncodeVarint(dAtA, offset, v);")
        h.append("}")
        h.append("")
        h.append("// The gzip-compressed serialised file descriptor of %s." % f.name)
        h.append("std::span<const uint8_t> %sCompressedDescriptor();" % camel(f.base))
        h.append("")
        for e in f.enums:
            self.header_enum(e)
        for m in self.ordered():
            self.header_message(m)
        h.append("// Registers the file's enums, message types and the file itself, in that order.")
        h.append("void Register%sProto();" % camel(f.base))
        h.append("")
        h.append("}  // namespace plindra::proto")
        h.append("")

    def header_enum(self, e):
        h = self.h
        h.append("enum %s : int32_t {" % e.name)
        for n, v in e.values:
            h.append("  %s_%s = %d," % (e.name, n, v))
        h.append("};")
        h.append("// Number-to-name and name-to-number tables of %s." % e.name)
        h.append("const std::map<int32_t, std::string>& %s_name();" % e.name)
        h.append("const std::map<std::string, int32_t>& %s_value();" % e.name)
        if self.f.name == "api.proto":
            h.append("// A new holder of v, the name of v (or its decimal text), JSON parsing of a name or")
            h.append("// a number into v, and the enum's place in the schema.")
            h.append("inline std::optional<%s> Enum(%s v) { return v; }" % (e.name, e.name))
            h.append("std::string String(%s v);" % e.name)
            h.append("base::Error UnmarshalJSON(%s& v, std::span<const uint8_t> data);" % e.name)
            h.append("DescriptorRef EnumDescriptor(%s);" % e.name)
        h.append("")

    def header_message(self, m):
        h = self.h
        cn = m.cname
        # oneof alternatives
        for fd in m.fields:
            if fd.oneof:
                an = alt_name(m, fd)
                h.append("// One alternative of the oneof `%s` of %s." % (fd.oneof, cn))
                h.append("struct %s {" % an)
                h.append("  %s %s{};" % (ctype(fd), fd.member))
                h.append("  int64_t Size() const;")
                h.append("  Count MarshalTo(std::span<uint8_t> dAtA) const;")
                h.append("  Count MarshalToSizedBuffer(std::span<uint8_t> dAtA) const;")
                h.append("  int64_t WriteBackwards(uint8_t* d, int64_t l, base::Error& err) const;")
                h.append("  bool operator==(const %s&) const = default;" % an)
                h.append("};")
        for fd in m.fields:
            if has_named_default(fd):
                h.append("inline constexpr %s Default_%s_%s = %s;" % (
                    ctype(fd), cn, fd.member, default_expr(fd) if fd.kind == "enum" else fd.default))
        h.append("")
        h.append('// "%s"' % m.full)
        h.append("class %s final : public %s::Message {" % (cn, NS))
        h.append(" public:")
        seen_oneof = set()
        for fd in m.fields:
            if fd.oneof:
                if fd.oneof in seen_oneof:
                    continue
                seen_oneof.add(fd.oneof)
                alts = [alt_name(m, x) for x in m.fields if x.oneof == fd.oneof]
                h.append("  std::variant<std::monostate, %s> %s;" % (
                    ", ".join(NS + "::" + a for a in alts), camel(fd.oneof)))
            else:
                h.append("  %s %s;" % (member_type(fd), fd.member))
        h.append("  %s::Bytes XXX_unrecognized;" % NS)
        h.append("  int32_t XXX_sizecache = 0;")
        h.append("")
        h.append("  void Reset() override;")
        h.append("  std::string String() const override;")
        h.append("  void ProtoMessage() const override {}")
        h.append("  static %s::DescriptorRef Descriptor();" % NS)
        h.append("  int64_t Size() const;")
        h.append("  base::Result<%s::Bytes> Marshal() const;" % NS)
        h.append("  Count MarshalTo(std::span<uint8_t> dAtA) const;")
        h.append("  Count MarshalToSizedBuffer(std::span<uint8_t> dAtA) const;")
        h.append("  // The writer behind MarshalToSizedBuffer: fills d[0..l) from its end and returns the")
        h.append("  // count, or sets err and returns 0.")
        h.append("  int64_t WriteBackwards(uint8_t* d, int64_t l, base::Error& err) const;")
        h.append("  base::Error Unmarshal(std::span<const uint8_t> dAtA);")
        h.append("  base::Error XXX_Unmarshal(std::span<const uint8_t> b) override { return Unmarshal(b); }")
        h.append("  base::Result<%s::Bytes> XXX_Marshal(%s::Bytes b, bool deterministic) const override;" % (NS, NS))
        h.append("  void XXX_Merge(const %s& src);" % cn)
        h.append("  int64_t XXX_Size() const override { return Size(); }")
        h.append("  void XXX_DiscardUnknown() override;")
        h.append("  void AppendText(std::string& out) const;")
        for fd in m.fields:
            h.append("  %s Get%s() const;" % (self.getter_type(fd), fd.member))
        if m.oneofs:
            o = camel(m.oneofs[0])
            alts = [x for x in m.fields if x.oneof]
            h.append("  const decltype(%s)& Get%s() const { return %s; }" % (o, o, o))
            h.append("  static std::vector<std::string_view> XXX_OneofWrappers() {")
            h.append("    return {%s};" % ", ".join('"%s"' % alt_name(m, a) for a in alts))
            h.append("  }")
        h.append("  bool operator==(const %s&) const = default;" % cn)
        h.append("};")
        h.append("")
        # null-safe getters
        for fd in m.fields:
            h.append("%s Get%s(const %s* m);" % (self.getter_type(fd), fd.member, cn))
        if m.oneofs:
            h.append("const std::variant<std::monostate, %s>& Get%s(const %s* m);" % (
                ", ".join(NS + "::" + alt_name(m, a) for a in m.fields if a.oneof),
                camel(m.oneofs[0]), cn))
        h.append("int64_t Size(const %s* m);" % cn)
        h.append("")

    def getter_type(self, fd):
        t = ctype(fd)
        if fd.label == "repeated":
            return "const std::vector<%s>&" % t
        if fd.kind == "message":
            return "const %s*" % t
        if fd.kind == "bytes":
            return "const std::optional<%s>&" % t
        if fd.kind == "string":
            return "const std::string&"
        return t

    # ------------------------------------------------------------ source
    def source(self):
        c = self.c
        f = self.f
        s = self.suffix
        c.append("// Generated by tools/gen_plindra_proto.py from %s. Do not edit." % f.name)
        c.append('#include "lib/plindra/proto/%s_gen.h"' % f.base)
        c.append("")
        c.append("#include <cstring>")
        c.append("")
        c.append('#include "lib/base/io.h"')
        c.append('#include "lib/plindra/proto/registry.h"')
        c.append('#include "lib/plindra/proto/text.h"')
        c.append('#include "lib/plindra/proto/wire.h"')
        c.append("")
        c.append("namespace plindra::proto {")
        c.append("")
        c.append('const base::Error ErrInvalidLength%s = base::New("proto: negative length found during unmarshaling");' % s)
        c.append('const base::Error ErrIntOverflow%s = base::New("proto: integer overflow");' % s)
        c.append('const base::Error ErrUnexpectedEndOfGroup%s = base::New("proto: unexpected end of group");' % s)
        c.append("")
        c.append("namespace {")
        c.append("")
        c.append("constexpr %s::wire::FileErrors kErrors%s() { return %s; }" % (NS, s, self.errs()))
        c.append("")
        gz = gzip.compress(descriptor_of_file(f), compresslevel=9, mtime=0)
        c.append("// gzip of the serialised FileDescriptorProto (%d bytes inflated)." % len(descriptor_of_file(f)))
        c.append("const uint8_t kDescriptor[] = {")
        for i in range(0, len(gz), 16):
            c.append("    " + " ".join("0x%02x," % b for b in gz[i:i + 16]))
        c.append("};")
        c.append("")
        c.append("}  // namespace")
        c.append("")
        c.append("std::span<const uint8_t> %sCompressedDescriptor() { return kDescriptor; }" % camel(f.base))
        c.append("")
        for e in f.enums:
            self.source_enum(e)
        for m in self.msgs:
            self.source_message(m)
        self.source_register()
        c.append("}  // namespace plindra::proto")
        c.append("")

    def source_enum(self, e):
        c = self.c
        n = len(e.values)
        c.append("const std::map<int32_t, std::string>& %s_name() {" % e.name)
        c.append("  static const std::map<int32_t, std::string> table = [] {")
        c.append("    static const int32_t numbers[%d] = {%s};" % (n, ", ".join(str(v) for _, v in e.values)))
        c.append("    static const char* const names[%d] = {%s};" % (n, ", ".join('"%s"' % k for k, _ in e.values)))
        c.append("    std::map<int32_t, std::string> t;")
        c.append("    for (int i = 0; i < %d; ++i) t.emplace(numbers[i], names[i]);" % n)
        c.append("    return t;")
        c.append("  }();")
        c.append("  return table;")
        c.append("}")
        c.append("")
        c.append("const std::map<std::string, int32_t>& %s_value() {" % e.name)
        c.append("  static const std::map<std::string, int32_t> table = [] {")
        c.append("    std::map<std::string, int32_t> t;")
        c.append("    for (const auto& [number, name] : %s_name()) t.emplace(name, number);" % e.name)
        c.append("    return t;")
        c.append("  }();")
        c.append("  return table;")
        c.append("}")
        c.append("")
        if self.f.name == "api.proto":
            idx = self.f.enums.index(e)
            c.append("std::string String(%s v) { return text::EnumName(%s_name(), v); }" % (e.name, e.name))
            c.append("base::Error UnmarshalJSON(%s& v, std::span<const uint8_t> data) {" % e.name)
            c.append("  int32_t n = 0;")
            c.append('  if (base::Error err = UnmarshalJSONEnum(%s_value(), data, "%s", n)) return err;' % (e.name, e.name))
            c.append("  v = static_cast<%s>(n);" % e.name)
            c.append("  return {};")
            c.append("}")
            c.append("DescriptorRef EnumDescriptor(%s) { return {kDescriptor, {%d}}; }" % (e.name, idx))
            c.append("")

    # ---- size
    def size_field(self, fd, expr):
        """Size expression of one present value (expr names the value)."""
        if fd.kind in ("string", "bytes"):
            return "1 + %s(%s.size()) + static_cast<int64_t>(%s.size())" % (self.sov(), expr, expr)
        if fd.kind == "message":
            return "wire::NestedSize(%s.Size())" % expr
        if fd.kind == "bool":
            return "2"
        return "1 + %s(%s)" % (self.sov(), varint_value(fd, expr))

    def marshal_to_sized_buffer(self, cls):
        """MarshalToSizedBuffer: the encoding at the end of the caller's buffer."""
        c = self.c
        c.append("Count %s::MarshalToSizedBuffer(std::span<uint8_t> dAtA) const {" % cls)
        c.append("  base::Error err;")
        c.append("  const int64_t n = WriteBackwards(dAtA.data(), static_cast<int64_t>(dAtA.size()), err);")
        c.append("  if (err) return {0, err};")
        c.append("  return {n, {}};")
        c.append("}")

    def marshal_to(self, cls):
        """MarshalTo: the encoding at the front of the caller's buffer."""
        c = self.c
        c.append("Count %s::MarshalTo(std::span<uint8_t> dAtA) const {" % cls)
        c.append("  const int64_t n = Size();")
        c.append("  if (n > static_cast<int64_t>(dAtA.size())) return wire::ShortBuffer();")
        c.append("  return MarshalToSizedBuffer(dAtA.first(n));")
        c.append("}")

    def source_message(self, m):
        c = self.c
        cn = m.cname
        sov = self.sov()
        # alternatives
        for fd in m.fields:
            if not fd.oneof:
                continue
            an = alt_name(m, fd)
            c.append("int64_t %s::Size() const { return %s; }" % (an, self.size_field(fd, fd.member)))
            self.marshal_to(an)
            self.marshal_to_sized_buffer(an)
            c.append("int64_t %s::WriteBackwards(uint8_t* d, int64_t l, base::Error& err) const {" % an)
            c.append("  int64_t i = l;")
            for line in self.write_value(fd, fd.member):
                c.append("  " + line)
            c.append("  return l - i;")
            c.append("}")
            c.append("")
        # Reset
        c.append("void %s::Reset() { *this = %s(); }" % (cn, cn))
        c.append("")
        c.append("DescriptorRef %s::Descriptor() { return {kDescriptor, {%s}}; }" % (
            cn, ", ".join(str(p) for p in m.path)))
        c.append("")
        # Size
        c.append("int64_t %s::Size() const {" % cn)
        c.append("  int64_t n = 0;")
        oneof_done = False
        for fd in m.fields:
            if fd.oneof:
                if not oneof_done:
                    oneof_done = True
                    o = camel(fd.oneof)
                    for alt in [x for x in m.fields if x.oneof == fd.oneof]:
                        c.append("  if (const auto* a = std::get_if<%s>(&%s)) n += a->Size();" % (alt_name(m, alt), o))
                continue
            if fd.label == "repeated":
                c.append("  for (const auto& e : %s) n += %s;" % (fd.member, self.size_field(fd, "e")))
            else:
                c.append("  if (%s) n += %s;" % (fd.member, self.size_field(fd, "(*%s)" % fd.member)))
        c.append("  n += static_cast<int64_t>(XXX_unrecognized.size());")
        c.append("  return n;")
        c.append("}")
        c.append("")
        c.append("int64_t Size(const %s* m) { return m ? m->Size() : 0; }" % cn)
        c.append("")
        # Marshal, MarshalTo
        c.append("base::Result<Bytes> %s::Marshal() const {" % cn)
        c.append("  Bytes out(static_cast<size_t>(Size()));")
        c.append("  Count r = MarshalToSizedBuffer(out);")
        c.append("  if (r.err) return r.err;")
        c.append("  out.resize(static_cast<size_t>(r.n));")
        c.append("  return out;")
        c.append("}")
        c.append("")
        self.marshal_to(cn)
        c.append("")
        c.append("base::Result<Bytes> %s::XXX_Marshal(Bytes b, bool) const {" % cn)
        c.append("  // Both forms give the same bytes: the schema has no map field.")
        c.append("  const size_t front = b.size();")
        c.append("  b.resize(front + static_cast<size_t>(Size()));")
        c.append("  Count r = MarshalToSizedBuffer(std::span<uint8_t>(b).subspan(front));")
        c.append("  if (r.err) return r.err;")
        c.append("  return b;")
        c.append("}")
        c.append("")
        # MarshalToSizedBuffer
        self.marshal_to_sized_buffer(cn)
        c.append("int64_t %s::WriteBackwards(uint8_t* d, int64_t l, base::Error& err) const {" % cn)
        c.append("  int64_t i = l;")
        c.append("  if (!XXX_unrecognized.empty()) {")
        c.append("    if (!wire::PutRaw(d, i, XXX_unrecognized.data(), XXX_unrecognized.size())) return wire::Fail(err, base::ErrShortBuffer);")
        c.append("  }")
        plain = [fd for fd in m.fields if not fd.oneof]
        for fd in sorted(plain, key=lambda x: -x.number):
            if fd.label == "repeated":
                c.append("  for (auto it = %s.rbegin(); it != %s.rend(); ++it) {" % (fd.member, fd.member))
                for line in self.write_value(fd, "(*it)"):
                    c.append("    " + line)
                c.append("  }")
            else:
                c.append("  if (%s) {" % fd.member)
                for line in self.write_value(fd, "(*%s)" % fd.member):
                    c.append("    " + line)
                if fd.label == "required":
                    c.append("  } else {")
                    c.append("    return wire::Fail(err, NewRequiredNotSetError());")
                c.append("  }")
        if m.oneofs:
            o = camel(m.oneofs[0])
            for alt in [x for x in m.fields if x.oneof]:
                c.append("  if (const auto* a = std::get_if<%s>(&%s)) {" % (alt_name(m, alt), o))
                c.append("    const int64_t s = a->Size();")
                c.append("    if (s > i) return wire::Fail(err, base::ErrShortBuffer);")
                c.append("    i -= s;")
                c.append("    a->WriteBackwards(d + i, s, err);  // the alternatives never fail")
                c.append("  }")
        c.append("  return l - i;")
        c.append("}")
        c.append("")
        self.source_unmarshal(m)
        self.source_merge(m)
        self.source_text(m)
        self.source_getters(m)

    def write_value(self, fd, expr):
        """Lines writing one present value back to front at position i."""
        t = tag(fd, wire_type(fd))
        lines = []
        if fd.kind in ("string", "bytes"):
            lines.append("if (!wire::PutLengthDelimited(d, i, %d, %s.data(), %s.size())) return wire::Fail(err, base::ErrShortBuffer);" % (
                t, expr, expr))
        elif fd.kind == "message":
            lines.append("{")
            lines.append("  const int64_t n = %s.WriteBackwards(d, i, err);" % expr)
            lines.append("  if (err) return 0;")
            lines.append("  i -= n;")
            lines.append("  if (!wire::PutVarintTag(d, i, %d, static_cast<uint64_t>(n))) return wire::Fail(err, base::ErrShortBuffer);" % t)
            lines.append("}")
        elif fd.kind == "bool":
            lines.append("if (!wire::PutBoolTag(d, i, %d, %s)) return wire::Fail(err, base::ErrShortBuffer);" % (t, expr))
        else:
            lines.append("if (!wire::PutVarintTag(d, i, %d, %s)) return wire::Fail(err, base::ErrShortBuffer);" % (
                t, varint_value(fd, expr)))
        return lines

    def source_unmarshal(self, m):
        c = self.c
        cn = m.cname
        req = [fd for fd in m.fields if fd.label == "required"]
        bit = {fd.name: i for i, fd in enumerate(req)}
        c.append("base::Error %s::Unmarshal(std::span<const uint8_t> dAtA) {" % cn)
        c.append("  [[maybe_unused]] uint64_t hasFields = 0;")
        c.append("  const uint8_t* b = dAtA.data();")
        c.append("  const int64_t l = static_cast<int64_t>(dAtA.size());")
        c.append("  constexpr wire::FileErrors errs = kErrors%s();" % self.suffix)
        c.append("  int64_t iNdEx = 0;")
        c.append("  while (iNdEx < l) {")
        c.append("    const int64_t preIndex = iNdEx;")
        c.append("    uint64_t key;")
        c.append("    if (base::Error err = wire::ReadVarint(b, l, iNdEx, key, errs)) return err;")
        c.append("    const int32_t fieldNum = static_cast<int32_t>(static_cast<uint32_t>(key >> 3));")
        c.append("    const int wireType = static_cast<int>(key & 7);")
        c.append('    if (wireType == 4) return wire::EndGroupError("%s");' % m.name)
        c.append('    if (fieldNum <= 0) return wire::IllegalTagError("%s", fieldNum, wireType);' % m.name)
        c.append("    switch (fieldNum) {")
        for fd in m.fields:
            c.append("      case %d: {" % fd.number)
            for line in self.read_field(m, fd):
                c.append("        " + line)
            if fd.name in bit:
                c.append("        hasFields |= uint64_t{1} << %d;" % bit[fd.name])
            c.append("        break;")
            c.append("      }")
        c.append("      default: {")
        c.append("        if (base::Error err = wire::SkipUnknown(b, l, preIndex, iNdEx, XXX_unrecognized, errs)) return err;")
        c.append("        break;")
        c.append("      }")
        c.append("    }")
        c.append("  }")
        for fd in req:
            c.append("  if ((hasFields & (uint64_t{1} << %d)) == 0) return NewRequiredNotSetError();" % bit[fd.name])
        c.append("  return {};")
        c.append("}")
        c.append("")

    def read_field(self, m, fd):
        lines = []
        member = fd.member
        if fd.label == "repeated" and fd.kind == "uint64":
            lines.append("if (wireType == 0) {")
            lines.append("  uint64_t v;")
            lines.append("  if (base::Error err = wire::ReadVarint(b, l, iNdEx, v, errs)) return err;")
            lines.append("  if (base::Error err = wire::GrowForField(%s, b, iNdEx, l, key, errs)) return err;" % member)
            lines.append("  %s.push_back(v);" % member)
            lines.append("} else if (wireType == 2) {")
            lines.append("  if (base::Error err = wire::ReadPackedVarints(b, l, iNdEx, %s, errs)) return err;" % member)
            lines.append("} else {")
            lines.append('  return wire::WrongWireTypeError(wireType, "%s");' % member)
            lines.append("}")
            return lines
        wt = wire_type(fd)
        lines.append('if (wireType != %d) return wire::WrongWireTypeError(wireType, "%s");' % (wt, member))
        if wt == 0:
            lines.append("uint64_t v;")
            lines.append("if (base::Error err = wire::ReadVarint(b, l, iNdEx, v, errs)) return err;")
            if fd.kind == "bool":
                val = "v != 0"
            elif fd.kind in ("int32", "enum"):
                val = "static_cast<%s>(static_cast<int32_t>(static_cast<uint32_t>(v)))" % ctype(fd)
            elif fd.kind == "uint32":
                val = "static_cast<uint32_t>(v)"
            else:
                val = "v"
            if fd.oneof:
                lines.append("%s = %s{%s};" % (camel(fd.oneof), alt_name(m, fd), val))
            else:
                lines.append("%s = %s;" % (member, val))
            return lines
        lines.append("int64_t postIndex = 0;")
        lines.append("if (base::Error err = wire::ReadLength(b, l, iNdEx, postIndex, errs)) return err;")
        span = "b + iNdEx, b + postIndex"
        if fd.kind == "message":
            sub = "std::span<const uint8_t>(b + iNdEx, static_cast<size_t>(postIndex - iNdEx))"
            if fd.label == "repeated":
                lines.append("if (base::Error err = wire::GrowForField(%s, b, postIndex, l, key, errs)) return err;" % member)
                lines.append("%s.emplace_back();" % member)
                lines.append("if (base::Error err = %s.back().Unmarshal(%s)) return err;" % (member, sub))
            else:
                lines.append("if (!%s) %s.emplace();" % (member, member))
                lines.append("if (base::Error err = %s->Unmarshal(%s)) return err;" % (member, sub))
        elif fd.oneof:
            lines.append("%s = %s{std::string(%s)};" % (camel(fd.oneof), alt_name(m, fd),
                                                      "reinterpret_cast<const char*>(b + iNdEx), static_cast<size_t>(postIndex - iNdEx)"))
        elif fd.label == "repeated":
            lines.append("if (base::Error err = wire::GrowForField(%s, b, postIndex, l, key, errs)) return err;" % member)
            lines.append("%s.emplace_back(%s);" % (member, span))
        elif fd.kind == "string":
            lines.append("if (!%s) %s.emplace();" % (member, member))
            lines.append("%s->assign(reinterpret_cast<const char*>(b + iNdEx), static_cast<size_t>(postIndex - iNdEx));" % member)
        else:
            lines.append("if (!%s) %s.emplace();" % (member, member))
            lines.append("%s->assign(%s);" % (member, span))
        lines.append("iNdEx = postIndex;")
        return lines

    def source_merge(self, m):
        c = self.c
        cn = m.cname
        c.append("void %s::XXX_Merge(const %s& src) {" % (cn, cn))
        oneof_done = False
        for fd in m.fields:
            if fd.oneof:
                if not oneof_done:
                    oneof_done = True
                    o = camel(fd.oneof)
                    c.append("  if (!std::holds_alternative<std::monostate>(src.%s)) %s = src.%s;" % (o, o, o))
                continue
            if fd.label == "repeated":
                c.append("  %s.insert(%s.end(), src.%s.begin(), src.%s.end());" % (
                    fd.member, fd.member, fd.member, fd.member))
            elif fd.kind == "message":
                c.append("  if (src.%s) {" % fd.member)
                c.append("    if (!%s) %s.emplace();" % (fd.member, fd.member))
                c.append("    %s->XXX_Merge(*src.%s);" % (fd.member, fd.member))
                c.append("  }")
            else:
                c.append("  if (src.%s) %s = src.%s;" % (fd.member, fd.member, fd.member))
        c.append("  XXX_unrecognized.insert(XXX_unrecognized.end(), src.XXX_unrecognized.begin(), src.XXX_unrecognized.end());")
        c.append("}")
        c.append("")
        c.append("void %s::XXX_DiscardUnknown() {" % cn)
        c.append("  XXX_unrecognized.clear();")
        for fd in m.fields:
            if fd.kind != "message":
                continue
            if fd.label == "repeated":
                c.append("  for (auto& e : %s) e.XXX_DiscardUnknown();" % fd.member)
            else:
                c.append("  if (%s) %s->XXX_DiscardUnknown();" % (fd.member, fd.member))
        c.append("}")
        c.append("")

    def text_value(self, fd, expr):
        if fd.kind == "message":
            return 'text::Nested(out, "%s", %s)' % (fd.name, expr)
        if fd.kind in ("string", "bytes"):
            return 'text::Quoted(out, "%s", %s)' % (fd.name, expr)
        if fd.kind == "enum":
            return 'text::Named(out, "%s", %s_name(), %s)' % (fd.name, fd.ref.name, expr)
        if fd.kind == "bool":
            return 'text::Bool(out, "%s", %s)' % (fd.name, expr)
        if fd.kind == "int32":
            return 'text::Signed(out, "%s", %s)' % (fd.name, expr)
        return 'text::Unsigned(out, "%s", %s)' % (fd.name, expr)

    def source_text(self, m):
        c = self.c
        cn = m.cname
        c.append("void %s::AppendText(std::string& out) const {" % cn)
        fields = sorted(m.fields, key=lambda x: x.number)
        for fd in fields:
            if fd.oneof:
                c.append("  if (const auto* a = std::get_if<%s>(&%s)) %s;" % (
                    alt_name(m, fd), camel(fd.oneof), self.text_value(fd, "a->" + fd.member)))
            elif fd.label == "repeated":
                c.append("  for (const auto& e : %s) %s;" % (fd.member, self.text_value(fd, "e")))
            else:
                c.append("  if (%s) %s;" % (fd.member, self.text_value(fd, "*" + fd.member)))
        c.append("  text::Unknown(out, XXX_unrecognized);")
        c.append("}")
        c.append("")
        c.append("std::string %s::String() const {" % cn)
        c.append("  std::string out;")
        c.append("  AppendText(out);")
        c.append("  if (!out.empty() && out.back() == ' ') out.pop_back();")
        c.append("  return out;")
        c.append("}")
        c.append("")

    def source_getters(self, m):
        c = self.c
        cn = m.cname
        for fd in m.fields:
            gt = self.getter_type(fd)
            name = "Get" + fd.member
            c.append("%s %s(const %s* m) {" % (gt, name, cn))
            if fd.oneof:
                an = alt_name(m, fd)
                if fd.kind == "string":
                    c.append("  static const std::string empty;")
                    c.append("  if (m == nullptr) return empty;")
                    c.append("  const auto* a = std::get_if<%s>(&m->%s);" % (an, camel(fd.oneof)))
                    c.append("  return a ? a->%s : empty;" % fd.member)
                else:
                    c.append("  if (m == nullptr) return 0;")
                    c.append("  const auto* a = std::get_if<%s>(&m->%s);" % (an, camel(fd.oneof)))
                    c.append("  return a ? a->%s : 0;" % fd.member)
            elif fd.label == "repeated":
                c.append("  static const std::vector<%s> empty;" % ctype(fd))
                c.append("  return m ? m->%s : empty;" % fd.member)
            elif fd.kind == "message":
                c.append("  return m && m->%s ? &*m->%s : nullptr;" % (fd.member, fd.member))
            elif fd.kind == "bytes":
                c.append("  static const std::optional<Bytes> none;")
                c.append("  return m ? m->%s : none;" % fd.member)
            elif fd.kind == "string":
                c.append("  static const std::string empty;")
                c.append("  return m && m->%s ? *m->%s : empty;" % (fd.member, fd.member))
            else:
                c.append("  return m && m->%s ? *m->%s : %s;" % (fd.member, fd.member, default_expr(fd)))
            c.append("}")
            c.append("%s %s::%s() const { return ::plindra::proto::%s(this); }" % (gt, cn, name, name))
        if m.oneofs:
            o = camel(m.oneofs[0])
            vt = "std::variant<std::monostate, %s>" % ", ".join(
                NS + "::" + alt_name(m, a) for a in m.fields if a.oneof)
            c.append("const %s& Get%s(const %s* m) {" % (vt, o, cn))
            c.append("  static const %s empty;" % vt)
            c.append("  return m ? m->%s : empty;" % o)
            c.append("}")
        c.append("")

    def source_register(self):
        c = self.c
        f = self.f
        c.append("void Register%sProto() {" % camel(f.base))
        for e in f.enums:
            c.append('  registry::RegisterEnum("plindra.%s", %s_name(), %s_value());' % (e.name, e.name, e.name))
        for m in self.msgs:
            c.append('  registry::RegisterType("%s", &%s::Descriptor, [] { return std::unique_ptr<Message>(new %s()); });' % (
                m.full, m.cname, m.cname))
        c.append('  registry::RegisterFile("%s", kDescriptor);' % f.name)
        c.append("}")
        c.append("")


def main():
    out_dir = PROTO_DIR
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--out":
        out_dir = args[1]
    elif args:
        raise SystemExit(__doc__)
    files = [parse(os.path.join(PROTO_DIR, n)) for n in FILES]
    enums, _ = resolve(files)
    for f, suffix in zip(files, ["Api", "Proxy"]):
        g = Gen(f, suffix, enums)
        g.header()
        g.source()
        os.makedirs(out_dir, exist_ok=True)
        with open(os.path.join(out_dir, f.base + "_gen.h"), "w") as fh:
            fh.write("\n".join(g.h))
        with open(os.path.join(out_dir, f.base + "_gen.cpp"), "w") as fh:
            fh.write("\n".join(g.c))


if __name__ == "__main__":
    main()
