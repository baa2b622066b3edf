// The memory a decode of the management records takes against the size of its input: answers
// of many small records (maps of empty file packs, lists of task infos holding only their id)
// and of records that carry their counters. Heap bytes are read from the allocator before and
// after each decode, the decoded record still alive. Single-threaded.
#include "bench/cobble/decode_memory.h"

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/reflect/encoder.h"
#include "rellix_gen/manage_api/manage_api.h"

namespace cobble_bench {
namespace {

using manage_api::CheckoutTaskResp;
using manage_api::ExecutingStatus;
using manage_api::FilePack;
using manage_api::PrepareCheckpoint;

// A fresh element of a generated container, whatever form the generator holds records in.
template <class V>
V Fresh() {
  if constexpr (requires(V v) { v.get(); }) {
    return std::make_shared<typename V::element_type>();
  } else {
    return V{};
  }
}

template <class V>
auto& Deref(V& v) {
  if constexpr (requires { v.get(); }) {
    return *v;
  } else {
    return v;
  }
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Encodes rec, decodes it into a fresh record and prints the heap it took per input byte.
template <class R>
void Measure(const char* name, const R& rec) {
  std::vector<uint8_t> wire;
  if (base::Error e = cobble::reflect::Append(wire, rec)) {
    std::printf("%s: encode failed: %s\n", name, e.Message().c_str());
    return;
  }
  size_t before = HeapInUse();
  auto decoded = std::make_unique<R>();
  cobble::thrift::Consumed c = cobble::reflect::Decode(wire, decoded.get());
  size_t after = HeapInUse();
  if (c.err) {
    std::printf("%s: decode failed: %s\n", name, c.err.Message().c_str());
    return;
  }
  double ratio = static_cast<double>(after - before) / static_cast<double>(wire.size());
  std::printf("cobble decode memory / input ratio, %s (%zu bytes): %.1f\n", name, wire.size(), ratio);
}

// Counts stay within what one decode may take (16 times the input plus 1 MiB) in every
// record form measured, so that each case decodes whole.
constexpr int64_t kEntries = 3000;

PrepareCheckpoint EmptyPacks() {
  PrepareCheckpoint p;
  p.PrepareFilePacks.emplace();
  for (int64_t i = 0; i < kEntries; i++) {
    (*p.PrepareFilePacks)[i] = Fresh<std::decay_t<decltype((*p.PrepareFilePacks)[0])>>();
  }
  return p;
}

PrepareCheckpoint FullPacks() {
  PrepareCheckpoint p;
  p.PrepareFilePacks.emplace();
  for (int64_t i = 0; i < kEntries; i++) {
    auto v = Fresh<std::decay_t<decltype((*p.PrepareFilePacks)[0])>>();
    FilePack& f = Deref(v);
    f.SucceedCount = i;
    f.SucceedBytes = i << 20;
    f.FailedCount = 1;
    f.FailedBytes = 2;
    f.SkippedCount = 3;
    f.SkippedBytes = 4;
    f.NonexistentCount = 5;
    f.NonexistentBytes = 6;
    (*p.PrepareFilePacks)[i] = std::move(v);
  }
  return p;
}

ExecutingStatus NestedEmptyPacks() {
  ExecutingStatus s;
  s.ExecutingFilePacks.emplace();
  for (int64_t i = 0; i < kEntries; i++) {
    auto& inner = (*s.ExecutingFilePacks)[i / 10];
    inner[i] = Fresh<std::decay_t<decltype(inner[0])>>();
  }
  return s;
}

CheckoutTaskResp BareTaskInfos() {
  CheckoutTaskResp r;
  r.TaskInfos.emplace();
  for (int64_t i = 0; i < kEntries; i++) {
    auto v = Fresh<std::decay_t<decltype((*r.TaskInfos)[0])>>();
    Deref(v).TaskId = i;
    r.TaskInfos->push_back(std::move(v));
  }
  return r;
}

}  // namespace

void PrintDecodeMemoryRatios() {
  Measure("map<i64,FilePack> of empty packs", EmptyPacks());
  Measure("map<i64,map<i64,FilePack>> of empty packs", NestedEmptyPacks());
  Measure("list<CheckoutTaskInfo> of ids only", BareTaskInfos());
  Measure("map<i64,FilePack> of full packs", FullPacks());
}

}  // namespace cobble_bench
