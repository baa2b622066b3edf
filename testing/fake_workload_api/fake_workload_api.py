#!/usr/bin/python3
"""A fake SPIFFE Workload API for tests: python3-grpcio serving FetchJWTSVID on a Unix socket.

usage: fake_workload_api.py PEER_DIR SOCKET SCRIPT JOURNAL LIFETIME_SECONDS

PEER_DIR holds workload_pb2.py (protoc --python_out of our workload.proto). SCRIPT is a JSON file
read again on every call:
  {"svids": [{"spiffe_id": "...", "svid": "<token>"}, ...],
   "delay": seconds before answering (default 0),
   "unknown_field": true to append a field the .proto does not declare to the response,
   "status": {"code": "UNAVAILABLE", "message": "..."} to fail the call instead}
Calls without the metadata "workload.spiffe.io: true" fail with INVALID_ARGUMENT. Each call
appends one JSON line to JOURNAL: the audience, the spiffe_id and whether the metadata was there.
The other methods answer UNIMPLEMENTED. Prints "PORT 0" (a peer on a Unix socket) once serving;
stops when its standard input closes or after LIFETIME_SECONDS, whichever comes first.
"""
import json
import sys
import threading
import time
from concurrent import futures

import grpc


def main():
    peer_dir, sock, script_path, journal_path, lifetime = sys.argv[1:6]
    sys.path.insert(0, peer_dir)
    import workload_pb2  # noqa: E402

    def fetch_jwt_svid(request, context):
        meta = dict(context.invocation_metadata())
        has_header = meta.get("workload.spiffe.io") == "true"
        with open(journal_path, "a") as j:
            j.write(json.dumps({"audience": list(request.audience), "spiffe_id": request.spiffe_id,
                                "header": has_header}) + "\n")
        if not has_header:
            context.abort(grpc.StatusCode.INVALID_ARGUMENT, "security header missing from request")
        with open(script_path) as f:
            script = json.load(f)
        if script.get("delay"):
            time.sleep(float(script["delay"]))
        status = script.get("status")
        if status:
            context.abort(getattr(grpc.StatusCode, status["code"]), status.get("message", ""))
        resp = workload_pb2.JWTSVIDResponse()
        for s in script.get("svids", []):
            resp.svids.add(spiffe_id=s.get("spiffe_id", ""), svid=s.get("svid", ""))
        data = resp.SerializeToString()
        if script.get("unknown_field"):
            data += bytes([(15 << 3) | 2, 3]) + b"xyz"  # field 15, length-delimited "xyz"
        return data

    handler = grpc.method_handlers_generic_handler("SpiffeWorkloadAPI", {
        "FetchJWTSVID": grpc.unary_unary_rpc_method_handler(
            fetch_jwt_svid,
            request_deserializer=workload_pb2.JWTSVIDRequest.FromString,
            response_serializer=lambda b: b),
    })
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers((handler,))
    server.add_insecure_port("unix:" + sock)
    server.start()
    print("PORT 0", flush=True)
    stdin_closed = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        stdin_closed.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    stdin_closed.wait(timeout=float(lifetime))
    server.stop(0)


if __name__ == "__main__":
    main()
