// The pack records and the generated 10,000-entry pack document shared by the JSON codec's
// Unmarshal and Marshal benchmarks. Single-threaded benchmark code.
#pragma once

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/rtype/record.h"

namespace bench_pack {

// Crc64 is unsigned because the generator fills all 64 bits, and about half of such values exceed
// the signed range.
struct PackEntry {
  std::string Key;
  int64_t Size = 0;
  std::string Md5;
  uint64_t Crc64 = 0;
  int64_t ModifyTime = 0;
  int64_t TransferTime = 0;
  int32_t State = 0;
  std::string ErrMsg;
};
RTYPE_RECORD(PackEntry, RTYPE_FIELD(Key, R"(json:"Key")"), RTYPE_FIELD(Size, R"(json:"Size")"),
             RTYPE_FIELD(Md5, R"(json:"Md5")"), RTYPE_FIELD(Crc64, R"(json:"Crc64")"),
             RTYPE_FIELD(ModifyTime, R"(json:"ModifyTime")"),
             RTYPE_FIELD(TransferTime, R"(json:"TransferTime")"),
             RTYPE_FIELD(State, R"(json:"State")"), RTYPE_FIELD(ErrMsg, R"(json:"ErrMsg")"));

// Counters is an ordered map, so encoders that iterate over it agree on the order of its members.
struct PackModel {
  int32_t Level = 0;
  int64_t Order = 0;
  std::map<std::string, int64_t> Counters;
  std::vector<PackEntry> Entries;
};
RTYPE_RECORD(PackModel, RTYPE_FIELD(Level, R"(json:"Level")"), RTYPE_FIELD(Order, R"(json:"Order")"),
             RTYPE_FIELD(Counters, R"(json:"Counters")"), RTYPE_FIELD(Entries, R"(json:"Entries")"));

// A pack document of n entries, the same for every run (fixed seed).
inline std::string MakeDocument(int n) {
  std::mt19937_64 rng(42);
  // The head is fixed text: the counters are plain payload and do not follow n.
  std::string s = "{\"Level\":3,\"Order\":17,\"Counters\":{\"Total-Count\":10000,\"Total-Bytes\":123456789,\"Failed\":3},\"Entries\":[";
  char buf[512];
  for (int i = 0; i < n; i++) {
    uint64_t r = rng();
    // The first draw r sets Size, the first half of Md5, State and whether ErrMsg is filled: r =
    // 150 gives Size 150, State 2 and an error text. That text reaches the document as timeout
    // \"x\", so about one entry in 50 has escapes to decode. With i = 0 no comma is written, and n
    // = 0 leaves an empty Entries list.
    snprintf(buf, sizeof buf,
             "%s{\"Key\":\"data/dir%02d/file-%06d.bin\",\"Size\":%llu,\"Md5\":\"%016llx%016llx\","
             "\"Crc64\":%llu,\"ModifyTime\":%lld,\"TransferTime\":%lld,\"State\":%d,\"ErrMsg\":\"%s\"}",
             i ? "," : "", i % 100, i, static_cast<unsigned long long>(r % 100000000),
             static_cast<unsigned long long>(r), static_cast<unsigned long long>(rng()),
             static_cast<unsigned long long>(rng()), 1700000000000000000LL + i, 1700000001000000000LL + i,
             static_cast<int>(r % 4), (r % 50 == 0) ? "timeout \\\"x\\\"" : "");
    s += buf;
  }
  s += "]}";
  return s;
}

}  // namespace bench_pack
