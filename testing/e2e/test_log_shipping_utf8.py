#!/usr/bin/python3
"""E2E: a service name with bytes that are not UTF-8 never makes shipped logs undecodable.

Inside the container platform the agent ships its log lines, tagged with the service name from
the environment, to the host's log agent. Here that name holds invalid UTF-8; a fake log agent
decodes every packet with python3-protobuf (proto3 refuses a string field that is not UTF-8).
Every packet must decode, and the records carry the name with U+FFFD in place of the bad bytes.
Usage: test_log_shipping_utf8.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_log_shipping import LogAgent  # noqa: E402

# b"zelm.\xff\xfeagent.\xc3": two stray bytes and a cut two-byte sequence at the end; the
# environment carries the bytes as they are (surrogate escapes in Python's str).
BAD_NAME = b"zelm.\xff\xfeagent.\xc3".decode("utf-8", "surrogateescape")
MENDED = "zelm.\ufffd\ufffdagent.\ufffd"


def scenario(h, src, fails):
    journal = os.path.join(h.work, "shipped.jsonl")
    sock = os.path.join(h.work, "decode.sock")
    agent = LogAgent(sock, "decode", journal)
    try:
        h.extra_env = {"IS_DRAVIK_DOCKER_ENV": "1", "ZELM_TEST_LOG_AGENT_SOCKET": sock,
                       "BRAST": BAD_NAME}
        h.start_agent()
        time.sleep(1.5)
        h.stop_agent()
    finally:
        agent.stop()
    packets = errors = 0
    records = []
    with open(journal) as f:
        for line in f:
            doc = json.loads(line)
            packets += 1
            if "error" in doc:
                errors += 1
                if errors == 1:
                    fails.append("a packet did not decode: %s" % doc["error"])
            records += doc.get("records", [])
    print("decoding log agent: %d packets, %d undecodable, %d records" %
          (packets, errors, len(records)))
    if not records:
        fails.append("the decoding log agent got no records")
        return
    names = {r["tags"].get("_taskName") for r in records}
    if names != {MENDED}:
        fails.append("shipped records carry the task names %r, not %r" % (names, MENDED))


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, "zelm_e2e_logutf8_",
                                  sys.argv[1] if len(sys.argv) > 1 else None))
