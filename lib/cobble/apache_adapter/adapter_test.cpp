// The hook registry and the adapter's check, read and write over a small hand-written record.
#include "lib/cobble/apache_adapter/adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/cobble/apache/hooks.h"
#include "lib/cobble/apache/memory_buffers.h"

namespace cobble::apache_adapter {
namespace {

// A record with one i32 field (id 1) that is required on reading.
struct Counter {
  int32_t n = 0;
  base::Error Read(apache::TProtocol& p) {
    bool seen = false;
    for (;;) {
      base::Result<apache::FieldHeader> h = p.ReadFieldBegin();
      if (!h.ok()) return h.err();
      if (h->type == apache::T_STOP) break;
      base::Result<int32_t> v = p.ReadI32();
      if (!v.ok()) return v.err();
      n = *v;
      seen = true;
    }
    return seen ? nullptr : base::New("required field n is not set");
  }
  base::Error Write(apache::TProtocol& p) {
    if (base::Error e = p.WriteFieldBegin("n", apache::T_I32, 1)) return e;
    if (base::Error e = p.WriteI32(n)) return e;
    return p.WriteFieldStop();
  }
};

// Counts flushes, so a test can see that the write left the writer unflushed.
class CountingWriter : public apache::MemoryWriter {
 public:
  base::Error Flush() override {
    flushes++;
    return nullptr;
  }
  int flushes = 0;
};

TEST(HookRegistry, EmptySlotsGiveNotCalledErrors) {
  apache::InitHooks();
  apache::RegisterCheckTStruct({});
  apache::RegisterThriftRead({});
  apache::RegisterThriftWrite({});
  Counter c;
  apache::Value v = apache::Value::Of(&c);
  apache::MemoryReader r({});
  apache::MemoryWriter w;

  base::Error e = apache::CheckTStruct(v);
  EXPECT_TRUE(base::Is(e, apache::errCheckTStructNotRegistered()));
  EXPECT_EQ(e.Message(), "func `RegisterCheckTStruct` not called");
  e = apache::ThriftRead(&r, v);
  EXPECT_TRUE(base::Is(e, apache::errThriftReadNotRegistered()));
  EXPECT_EQ(e.Message(), "func `RegisterThriftRead` not called");
  e = apache::ThriftWrite(&w, v);
  EXPECT_TRUE(base::Is(e, apache::errThriftWriteNotRegistered()));
  EXPECT_EQ(e.Message(), "func `RegisterThriftWrite` not called");

  // A later registration replaces what was there.
  apache::RegisterCheckTStruct([](const apache::Value&) { return base::New("replaced"); });
  EXPECT_EQ(apache::CheckTStruct(v).Message(), "replaced");
  Init();
  EXPECT_EQ(apache::CheckTStruct(v), nullptr);
}

TEST(HookRegistry, CheckTellsThriftStructsApart) {
  Init();
  Counter c;
  Counter* null = nullptr;
  EXPECT_EQ(apache::CheckTStruct(apache::Value::Of(&c)), nullptr);
  for (const apache::Value& v : {apache::Value::Of(c), apache::Value::Of(std::string("x")), apache::Value::Of(7),
                                 apache::Value::Of(null)}) {
    base::Error e = apache::CheckTStruct(v);
    EXPECT_TRUE(base::Is(e, errNotThriftTStruct())) << v.Type().name();
    EXPECT_EQ(e.Message(), "not thrift.TStruct");
  }
}

TEST(HookRegistry, WriteAndReadThroughTheBinaryProtocol) {
  Init();
  Counter c{258};
  CountingWriter w;
  ASSERT_EQ(apache::ThriftWrite(&w, apache::Value::Of(&c)), nullptr);
  const std::vector<uint8_t> want = {0x08, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00};
  EXPECT_EQ(w.out, want);
  EXPECT_EQ(w.flushes, 0);

  Counter back;
  apache::MemoryReader r(want);
  ASSERT_EQ(apache::ThriftRead(&r, apache::Value::Of(&back)), nullptr);
  EXPECT_EQ(back.n, 258);

  // The record's own failure comes back unchanged.
  apache::MemoryReader empty(std::vector<uint8_t>{0x00});
  EXPECT_EQ(apache::ThriftRead(&empty, apache::Value::Of(&back)).Message(), "required field n is not set");
}

TEST(HookRegistry, NonStructIsRefusedBeforeTouchingTheStreams) {
  Init();
  CountingWriter w;
  int n = 3;
  EXPECT_TRUE(base::Is(apache::ThriftWrite(&w, apache::Value::Of(&n)), errNotThriftTStruct()));
  EXPECT_TRUE(w.out.empty());
  apache::MemoryReader r(std::vector<uint8_t>{0x08});
  EXPECT_TRUE(base::Is(apache::ThriftRead(&r, apache::Value::Of(n)), errNotThriftTStruct()));
  EXPECT_EQ(r.ReadLen(), 0);
}

}  // namespace
}  // namespace cobble::apache_adapter
