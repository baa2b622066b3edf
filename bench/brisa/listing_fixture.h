// Listing documents for the untyped decoding benchmarks: a pack-like list of object records of
// eight members (path keys, sizes, 64-bit CRCs and times, a few \u escapes), and an object
// store's listing whose numbers are most of its text (sizes, CRC-64 values and millisecond
// times of up to 20 digits). Single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace bench_listing {

// Path parts written with \u escapes, as a writer that escapes every non-ASCII character does.
inline const char* EscapedPart(uint64_t r) {
  static const char* const parts[] = {"r\\u00e9sum\\u00e9", "\\u5f52\\u6863", "caf\\u00e9",
                                      "\\u00fcbersicht", "\\u65e5\\u5fd7"};
  return parts[r % (sizeof parts / sizeof parts[0])];
}

// One record; every eighth record's key (and every 64th record's error) carries escapes.
inline void AppendRecord(std::string* s, int i, std::mt19937_64& rng) {
  const uint64_t r = rng();
  char key[160];
  if (i % 8 == 3) {
    snprintf(key, sizeof key, "backup/%04d/%s/part-%07d.dat", 2000 + i % 24, EscapedPart(r), i);
  } else {
    snprintf(key, sizeof key, "backup/%04d/host-%02d/objects/part-%07d.dat", 2000 + i % 24,
             static_cast<int>(r % 64), i);
  }
  const char* err = i % 64 == 17 ? "\\u8d85\\u65f6: read tcp 10.0.0.7:443" : "";
  char buf[512];
  snprintf(buf, sizeof buf,
           "%s{\"Key\":\"%s\",\"Size\":%llu,\"Crc64\":%llu,\"ModifyTime\":%lld,"
           "\"UploadTime\":%lld,\"ETag\":\"%016llx%016llx\",\"State\":%d,\"ErrMsg\":\"%s\"}",
           i ? "," : "", key, static_cast<unsigned long long>(r % 4000000000ULL),
           static_cast<unsigned long long>(rng()), 1690000000000000000LL + 7919LL * i,
           1700000000000000000LL + 104729LL * i, static_cast<unsigned long long>(rng()),
           static_cast<unsigned long long>(rng()), static_cast<int>(r % 3), err);
  *s += buf;
}

// A listing of n records, the same for every run (fixed seed).
inline std::string MakeDocument(int n) {
  std::mt19937_64 rng(7);
  std::string s = "[";
  for (int i = 0; i < n; i++) AppendRecord(&s, i, rng);
  s += "]";
  return s;
}

// One record of an object listing: a short key and ten numbers: the size, the object's CRC-64
// and those of its last four parts (any 64-bit value: 20 digits for most, past the signed range
// for half) and four times in milliseconds (13 digits).
inline void AppendNumbersRecord(std::string* s, int i, std::mt19937_64& rng) {
  const uint64_t r = rng();
  const long long created = 1600000000000LL + static_cast<long long>(r % 100000000000ULL);
  char buf[640];
  snprintf(buf, sizeof buf,
           "%s{\"Key\":\"p/%07d\",\"Size\":%llu,\"HashCrc64Ecma\":%llu,"
           "\"PartCrc64\":[%llu,%llu,%llu,%llu],\"CreateTime\":%lld,\"ModifyTime\":%lld,"
           "\"AccessTime\":%lld,\"ExpireTime\":%lld}",
           i ? "," : "", i, static_cast<unsigned long long>(rng() % (1ULL << (10 + r % 30))),
           static_cast<unsigned long long>(rng()), static_cast<unsigned long long>(rng()),
           static_cast<unsigned long long>(rng()), static_cast<unsigned long long>(rng()),
           static_cast<unsigned long long>(rng()), created,
           created + static_cast<long long>(r % 9000000000ULL),
           created + static_cast<long long>(r % 99000000000ULL),
           created + 31536000000LL + static_cast<long long>(r % 86400000ULL));
  *s += buf;
}

// The object listing of n records, the same for every run (fixed seed).
inline std::string MakeNumbersDocument(int n) {
  std::mt19937_64 rng(11);
  std::string s = "[";
  for (int i = 0; i < n; i++) AppendNumbersRecord(&s, i, rng);
  s += "]";
  return s;
}

}  // namespace bench_listing
