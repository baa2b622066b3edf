#!/usr/bin/python3
"""A scripted HTTP/1.1 server for the S3 client and source backend tests.

Usage: scripted_http.py ROUTES.json. Listens on a free 127.0.0.1 port, prints "PORT <n>", and stops
when standard input closes or after ten minutes.

ROUTES.json: {"routes": [{"method": "GET", "path": "/b/k", "query": {"list-type": "2"},
  "responses": [{"status": 503, "headers": {"Name": "value"}, "body": "text",
                 "no_length": false}]}]}
A request takes the first route whose method and path match and whose "query" entries (decoded)
are all present; each request to a route gets the route's next response, the last one repeats.
"no_length" answers without Content-Length and closes the connection after the body. A HEAD gets
the headers of its response and no body. A route with "bucket_keys" instead of "responses" lists
those keys as a bucket does by ListObjects (version 1, marker style): in ascending order of their
UTF-8 bytes, after "marker", under "prefix", "max-keys" at a time (1000 when absent), common
prefixes rolled up at "delimiter" and counted as entries, NextMarker the page's last entry when a
delimiter is given, keys, prefixes and markers percent-encoded ("+" for a blank, "/" kept) when
"encoding-type" is "url", as the S3 API documents. GET /__journal returns the requests so far as JSON
(method, path, query as sent, headers); unmatched requests get 404 with an S3-style error.
"""
import json
import sys
from xml.sax.saxutils import escape
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUTES = []
JOURNAL = []
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def handle_any(self):
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path == "/__journal":
            with LOCK:
                body = json.dumps(JOURNAL).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        with LOCK:
            JOURNAL.append({"method": self.command, "path": parsed.path, "query": parsed.query,
                            "headers": {k: v for k, v in self.headers.items()}})
            resp = None
            for route in ROUTES:
                if route.get("method", self.command) != self.command:
                    continue
                if route["path"] != urllib.parse.unquote(parsed.path):
                    continue
                want = route.get("query", {})
                if any(query.get(k, [None])[0] != v for k, v in want.items()):
                    continue
                if "bucket_keys" in route:
                    resp = bucket_listing(route["bucket_keys"], query)
                    break
                seq = route["responses"]
                i = min(route.setdefault("_next", 0), len(seq) - 1)
                route["_next"] = i + 1
                resp = seq[i]
                break
        if resp is None:
            resp = {"status": 404, "headers": {"Content-Type": "application/xml"},
                    "body": "<Error><Code>NoRoute</Code><Message>no route</Message></Error>"}
        body = resp.get("body", "").encode()
        self.send_response(resp.get("status", 200))
        for k, v in resp.get("headers", {}).items():
            self.send_header(k, v)
        if resp.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_HEAD = do_PUT = do_POST = do_DELETE = handle_any


def bucket_listing(keys, query):
    """The ListObjects (version 1) answer of a bucket holding keys, for the decoded query."""
    q = {k: v[0] for k, v in query.items()}
    prefix, marker, delimiter = q.get("prefix", ""), q.get("marker", ""), q.get("delimiter", "")
    max_keys = int(q.get("max-keys", "1000") or "1000")
    url = q.get("encoding-type") == "url"
    enc = (lambda t: urllib.parse.quote_plus(t, safe="/")) if url else (lambda t: t)
    contents, prefixes, last, truncated = [], [], None, False
    for k in sorted((k for k in keys if k.startswith(prefix)), key=lambda k: k.encode()):
        if marker and k.encode() <= marker.encode():
            continue
        cut = k.find(delimiter, len(prefix)) if delimiter else -1
        name = k[:cut + len(delimiter)] if cut >= 0 else k
        if name == last or (marker and name.encode() <= marker.encode()):
            continue
        if len(contents) + len(prefixes) >= max_keys:
            truncated = True
            break
        (prefixes if cut >= 0 else contents).append(name)
        last = name
    xml = ["<ListBucketResult><IsTruncated>%s</IsTruncated>" % ("true" if truncated else "false"),
           "<Marker>%s</Marker>" % escape(enc(marker))]
    if url:
        xml.append("<EncodingType>url</EncodingType>")
    if truncated and delimiter:
        xml.append("<NextMarker>%s</NextMarker>" % escape(enc(last)))
    for k in contents:
        xml.append("<Contents><Key>%s</Key><Size>1</Size></Contents>" % escape(enc(k)))
    for p in prefixes:
        xml.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % escape(enc(p)))
    xml.append("</ListBucketResult>")
    return {"status": 200, "headers": {"Content-Type": "application/xml"}, "body": "".join(xml)}


def main():
    global ROUTES
    with open(sys.argv[1]) as f:
        ROUTES = json.load(f)["routes"]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    done = threading.Event()

    def wait_stdin():
        sys.stdin.read()
        done.set()

    threading.Thread(target=wait_stdin, daemon=True).start()
    done.wait(600)
    server.shutdown()


if __name__ == "__main__":
    main()
