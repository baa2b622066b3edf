#!/usr/bin/python3
"""Reference SigV4 signatures from Debian's botocore for the S3 client's tests.

Reads one JSON document on standard input:
  {"access_key", "secret_key", "token", "region", "time": "20261227T001000Z",
   "requests": [{"method", "url", "headers": {name: value}}]}
and prints one line per request: the Authorization header botocore's S3 signer computes for it
at that time. The URL is used exactly as given (already percent-encoded).
"""
import datetime
import json
import sys

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def main():
    doc = json.load(sys.stdin)
    fixed = datetime.datetime.strptime(doc["time"], "%Y%m%dT%H%M%SZ")

    class FixedDatetime(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return fixed

    botocore.auth.datetime.datetime = FixedDatetime
    creds = Credentials(doc["access_key"], doc["secret_key"], doc.get("token") or None)
    for r in doc["requests"]:
        req = AWSRequest(method=r["method"], url=r["url"], headers=r.get("headers", {}))
        botocore.auth.S3SigV4Auth(creds, "s3", doc["region"]).add_auth(req)
        print(req.headers["Authorization"])


if __name__ == "__main__":
    main()
