#!/usr/bin/python3
"""Reference KOV4-HMAC-SHA256 signatures for the client tests (Python standard library only).

Reads a JSON list of cases on standard input and prints, for each, the canonical request, the
string to sign and the signature. A case names: mode ("header" or "query"), method, host, path
(unescaped), query (list of [key, value] pairs), headers (list of [name, value] pairs, names as
the request map holds them), time ("YYYYMMDDTHHMMSSZ"), ak, sk, token, region and, for the query
form, ttl_ms. Written from the scheme's description, independently of the client.
"""

import hashlib
import hmac
import json
import sys

SAFE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")


def enc(text, slash_too):
    out = ""
    for byte in text.encode("utf-8"):
        if byte in SAFE or (byte == ord("/") and not slash_too):
            out += chr(byte)
        else:
            out += "%{:02X}".format(byte)
    return out


def hmac256(key, msg):
    return hmac.new(key, msg.encode("utf-8"), hashlib.sha256).digest()


def sign(case):
    stamp = case["time"]
    day = stamp[:8]
    region = case["region"]
    token = case.get("token", "")
    query_form = case["mode"] == "query"
    scope = "{}/{}/{}/kov/request".format(case["ak"], day, region)

    # Headers taken into the signature: x-kov-* always, content-type only in the header form.
    picked = {}
    for name, value in case.get("headers", []):
        low = name.lower()
        if low.startswith("x-kov") or (low == "content-type" and not query_form):
            picked.setdefault(low, []).append(" ".join(value.split()))
    picked["host"] = [case["host"]]
    extra = []
    if query_form:
        extra = [["X-Kov-Algorithm", "KOV4-HMAC-SHA256"], ["X-Kov-Credential", scope],
                 ["X-Kov-Date", stamp], ["X-Kov-Expires", str(case["ttl_ms"] // 1000)]]
        if token:
            extra.append(["X-Kov-Security-Token", token])
    else:
        picked["x-kov-date"] = [stamp]
        picked["date"] = [stamp]
        if token:
            picked["x-kov-security-token"] = [token]
    names = sorted(picked)
    if query_form:
        extra.append(["X-Kov-SignedHeaders", ";".join(names)])

    grouped = {}
    for key, value in list(case.get("query", [])) + extra:
        if key.lower() == "x-kov-signature":
            continue
        grouped.setdefault(key, []).append(value)
    pairs = []
    for key in sorted(grouped, key=lambda k: k.encode("utf-8")):
        for value in grouped[key]:
            pairs.append(enc(key, True) + "=" + enc(value, True))

    content = ""
    for name, value in case.get("headers", []):
        if name.lower() == "x-kov-content-sha256":
            content = value
    if not content:
        content = "UNSIGNED-PAYLOAD" if query_form else hashlib.sha256(b"").hexdigest()

    lines = [case["method"], enc(case["path"], False) if case["path"] else "/", "&".join(pairs)]
    lines += [n + ":" + ",".join(picked[n]) for n in names]
    lines += ["", ";".join(names), content]
    canonical = "\n".join(lines)
    to_sign = "\n".join(["KOV4-HMAC-SHA256", stamp, day + "/" + region + "/kov/request",
                         hashlib.sha256(canonical.encode("utf-8")).hexdigest()])
    key = hmac256(case["sk"].encode("utf-8"), day)
    for part in (region, "kov", "request"):
        key = hmac256(key, part)
    signature = hmac.new(key, to_sign.encode("utf-8"), hashlib.sha256).hexdigest()
    out = {"canonical": canonical, "string_to_sign": to_sign, "signature": signature,
           "signed_headers": ";".join(names)}
    if not query_form:
        out["authorization"] = "KOV4-HMAC-SHA256 Credential={},SignedHeaders={},Signature={}".format(
            scope, ";".join(names), signature)
    return out


def main():
    cases = json.load(sys.stdin)
    json.dump([sign(c) for c in cases], sys.stdout)


if __name__ == "__main__":
    main()
