// The test IDL shared by the codec's peer tests and benchmark. thrift-compiler builds the
// Apache C++ and Python peers from it at build time; records.h mirrors it for our codec.
namespace cpp thrift_peer
namespace py thrift_peer

enum Kind {
  A = 0,
  B = 1,
  C = 2,
}

struct Leaf {
  1: required i64 Id,
  2: optional string Name,
  3: optional binary Blob,
  4: optional double Score,
}

struct Entry {
  1: required i64 Id,
  2: required string Key,
  3: optional i32 Size,
  4: optional bool Flag,
  5: optional Kind Sort,
  6: optional list<string> Tags,
  7: optional map<string, i64> Counts,
  8: optional Leaf Detail,
  9: optional i16 Small,
  10: optional i8 Tiny,
}

struct Batch {
  1: required string Name,
  2: optional list<Entry> Entries,
  3: optional map<i64, Leaf> ById,
  4: optional set<i32> Ids,
  5: optional map<i64, list<i64>> Nested,
  6: optional list<double> Scores,
  7: optional list<Kind> Sorts,
  8: optional list<bool> Bits,
}
