"""The Python peer of the management records: python3-thrift over manage_peer.thrift.

Usage: /usr/bin/python3 peer.py GEN_DIR decode    < lines "Record hex"
           prints, per line, "Record hex" of python3-thrift's re-encoding and a value dump
       /usr/bin/python3 peer.py GEN_DIR samples
           prints "Record hex" of records built here, for our decoder
"""

import sys

sys.path.insert(0, sys.argv[1])

from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.TSerialization import deserialize, serialize  # noqa: E402

from manage_peer import ttypes  # noqa: E402

FACTORY = TBinaryProtocol.TBinaryProtocolFactory()


def dump(v):
    """A stable text of a decoded value: fields by name, maps by sorted key."""
    if isinstance(v, list):
        return "[" + " ".join(dump(e) for e in v) + "]"
    if isinstance(v, dict):
        return "map[" + " ".join("%s:%s" % (dump(k), dump(v[k])) for k in sorted(v)) + "]"
    if isinstance(v, bytes):
        return v.decode("utf-8", "replace")
    if hasattr(v, "thrift_spec"):
        parts = []
        for spec in v.thrift_spec:
            if spec is None:
                continue
            val = getattr(v, spec[2])
            if val is not None:
                parts.append("%s=%s" % (spec[2], dump(val)))
        return type(v).__name__ + "{" + " ".join(parts) + "}"
    return str(v)


def decode():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        name, hexed = line.split(" ", 1)
        rec = deserialize(getattr(ttypes, name)(), bytes.fromhex(hexed), FACTORY)
        print("%s %s %s" % (name, serialize(rec, FACTORY).hex(), dump(rec)))


def samples():
    t = ttypes
    out = []
    out.append(t.PingResp(CurrentAgentVersion=1, PingIntervalS=5, PingActiveRounds=3))
    src = t.TaskAddress(ProtocolType="S3", AddressAccessConfig=t.AddressAccessConfig(
        S3=t.S3Config(Ak="ak", Sk="sk", Region="r", Endpoint="e", Bucket="b", Vendor="KOV")))
    dst = t.TaskAddress(ProtocolType="Kov", AddressAccessConfig=t.AddressAccessConfig(
        Kov=t.KovConfig(Ak="a", Sk="s", Region="r", Bucket="b", Endpoint="e")))
    cfg = t.TaskConfig(SkipArchiveObject=False, OverwritePolicy="Mtime", BigFileThreshold=-7,
                       ListConfig=t.ListConfig(GenerateReport=True, ListIncludePrefixes=[],
                                               ListIncludeBucketKeys=t.BucketKeys(Bucket="kb", Ak="ka", Sk="ks",
                                                                                  Keys=["k1", "k2"])))
    run = t.RunningConfig(TaskId=9, Concurrency=4, BandwidthQuota=100, QpsQuota=10,
                          PackStorageConfig=t.PackStorageConfig(
                              Region="r", Endpoint="e", Bucket="b", Prefix="p/", PrefixFailed="f/",
                              Credential=t.Credential(Ak="a", Sk="s", Token="tk")))
    out.append(t.CheckoutTaskResp(CheckoutTaskIntervalS=5, ServerStartTime=77, RunningConfigs=[run], TaskInfos=[
        t.CheckoutTaskInfo(TaskId=9, TaskStatus="Transferring", TaskSource=src, TaskDestination=dst, TaskConfig=cfg,
                           NotExists=False)]))
    out.append(t.CheckoutOperationResp(AssignedActions=[
        t.AssignedAction(TaskId=9, Action=t.ActionType.Transfer, AssignedFilePacks={3: [1, 2]},
                         StartFilePack=t.HierarchyNumber(Hierarchy=-1, Number=4),
                         PrepareCheckpoint=t.PrepareCheckpoint(KeysIndex=1, KeyOffset=2, StartAfter="s",
                                                               PrepareFilePacks={5: t.FilePack(SucceedCount=6)}))]))
    out.append(t.HdfsConfig(BasePath="/", AuthType=t.HDFSAuthType.Kerberos, NameNodeURI="hdfs://nn",
                            KerberosConfig=t.KerberosConfig(KeytabFile="k", UserPrincipal="u@R")))
    for rec in out:
        print("%s %s %s" % (type(rec).__name__, serialize(rec, FACTORY).hex(), dump(rec)))


if __name__ == "__main__":
    {"decode": decode, "samples": samples}[sys.argv[2]]()
