// The protocol adapter over foreign protocol objects: the context rule, the conversions, the
// refusal text and the verdict cache, and Fields read and replayed through it.
#include "lib/cobble/unknown/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/cobble/apache/binary_protocol.h"
#include "lib/cobble/apache/memory_buffers.h"

namespace cobble::unknown {
namespace {

using E = base::Error;
// The values are single bits so that they combine: kSkip | kWriteBinary is 3, and the number shows
// up in the type's name as Foreign<3>. Each combination is a type of its own and so gets its own
// cached verdict.
enum Lack : int { kNone = 0, kSkip = 1, kWriteBinary = 2, kFlush = 4 };

// A protocol object in the shape of another library: results as tuples ending in an error,
// one-byte type ids, no context except on Flush. Lack removes operations. It encodes through
// the binary protocol object and notes the arguments it saw.
template <int L>
struct Foreign {
  apache::MemoryReader r;
  apache::MemoryWriter w;
  // bp is given the addresses of r and w, so it is declared after them, and a Foreign has to stay
  // where it was built: a copy's bp would still point at the buffers of the object it came from.
  apache::BinaryProtocol bp{&r, &w};
  std::vector<uint8_t> fieldTypes;  // the type bytes that WriteFieldBegin received
  const base::Context* flushCtx = nullptr;
  int calls = 0;

  explicit Foreign(std::vector<uint8_t> in = {}) : r(std::move(in)) {}

  // The message operations and the binary ones return fixed values. They have to exist for convert
  // to accept the type, which needs every operation in AllOps, even those that Fields never uses.
  std::tuple<std::string, uint8_t, int32_t, E> ReadMessageBegin() { return {"", 0, 0, nullptr}; }
  E ReadMessageEnd() { return nullptr; }
  std::tuple<std::string, E> ReadStructBegin() { calls++; return {"", bp.ReadStructBegin()}; }
  E ReadStructEnd() { calls++; return bp.ReadStructEnd(); }
  std::tuple<std::string, uint8_t, int16_t, E> ReadFieldBegin() {
    calls++;
    auto h = bp.ReadFieldBegin();
    // A failure still fills every slot of the tuple. The adapter's Unpack takes the error from the
    // last slot, and the adapter then drops the zeros before it.
    if (!h.ok()) return {"", 0, 0, h.err()};
    return {h->name, h->type, h->id, nullptr};
  }
  E ReadFieldEnd() { calls++; return bp.ReadFieldEnd(); }
  std::tuple<uint8_t, uint8_t, int32_t, E> ReadMapBegin() {
    calls++;
    auto h = bp.ReadMapBegin();
    if (!h.ok()) return {0, 0, 0, h.err()};
    // The size passes through int32_t here, then int64_t in the adapter, and ends as uint32_t in
    // the MapHeader, so a size of 3 arrives as 3.
    return {h->key, h->value, static_cast<int32_t>(h->size), nullptr};
  }
  E ReadMapEnd() { calls++; return bp.ReadMapEnd(); }
  std::tuple<uint8_t, int32_t, E> ReadListBegin() {
    calls++;
    auto h = bp.ReadListBegin();
    if (!h.ok()) return {0, 0, h.err()};
    return {h->elem, static_cast<int32_t>(h->size), nullptr};
  }
  E ReadListEnd() { calls++; return bp.ReadListEnd(); }
  // A set header has the same binary layout as a list header, an element type byte and an i32
  // size, so the list reader serves both and does the counting.
  std::tuple<uint8_t, int32_t, E> ReadSetBegin() { return ReadListBegin(); }
  E ReadSetEnd() { calls++; return nullptr; }
  // The scalar reads return a base::Result, while the header reads return tuples and the end
  // operations a bare error, so one object drives all three branches of Unpack.
  base::Result<bool> ReadBool() { calls++; return bp.ReadBool(); }
  base::Result<int8_t> ReadByte() { calls++; return bp.ReadByte(); }
  base::Result<int16_t> ReadI16() { calls++; return bp.ReadI16(); }
  base::Result<int32_t> ReadI32() { calls++; return bp.ReadI32(); }
  base::Result<int64_t> ReadI64() { calls++; return bp.ReadI64(); }
  base::Result<double> ReadDouble() { calls++; return bp.ReadDouble(); }
  base::Result<std::string> ReadString() { calls++; return bp.ReadString(); }
  std::tuple<std::string, E> ReadBinary() { return {"", nullptr}; }
  // With the bit set, the constraint fails and a call to Skip is no longer valid. The adapter's
  // requires test then reports the operation as missing instead of failing to compile.
  E Skip(uint8_t t) requires((L & kSkip) == 0) { return bp.Skip(t); }

  E WriteMessageBegin(const std::string&, uint8_t, int32_t) { return nullptr; }
  E WriteMessageEnd() { return nullptr; }
  E WriteStructBegin(const std::string& n) { calls++; return bp.WriteStructBegin(n); }
  E WriteStructEnd() { calls++; return bp.WriteStructEnd(); }
  // The adapter passes the type as int64_t and the call narrows it to uint8_t. The byte is noted
  // before bp runs, so it is kept even when the write fails.
  E WriteFieldBegin(const std::string& n, uint8_t t, int16_t id) {
    calls++;
    fieldTypes.push_back(t);
    return bp.WriteFieldBegin(n, t, id);
  }
  E WriteFieldEnd() { calls++; return bp.WriteFieldEnd(); }
  E WriteFieldStop() { calls++; return bp.WriteFieldStop(); }
  E WriteMapBegin(uint8_t k, uint8_t v, int32_t n) { calls++; return bp.WriteMapBegin(k, v, n); }
  E WriteMapEnd() { calls++; return bp.WriteMapEnd(); }
  E WriteListBegin(uint8_t e, int32_t n) { calls++; return bp.WriteListBegin(e, n); }
  E WriteListEnd() { calls++; return bp.WriteListEnd(); }
  E WriteSetBegin(uint8_t e, int32_t n) { calls++; return bp.WriteSetBegin(e, n); }
  E WriteSetEnd() { calls++; return bp.WriteSetEnd(); }
  E WriteBool(bool v) { calls++; return bp.WriteBool(v); }
  E WriteByte(int8_t v) { calls++; return bp.WriteByte(v); }
  E WriteI16(int16_t v) { calls++; return bp.WriteI16(v); }
  E WriteI32(int32_t v) { calls++; return bp.WriteI32(v); }
  E WriteI64(int64_t v) { calls++; return bp.WriteI64(v); }
  E WriteDouble(double v) { calls++; return bp.WriteDouble(v); }
  E WriteString(const std::string& v) { calls++; return bp.WriteString(v); }
  E WriteBinary(const std::vector<uint8_t>&) requires((L & kWriteBinary) == 0) { return nullptr; }
  E Flush(const base::Context& c) requires((L & kFlush) == 0) {
    // Keeping the address is enough, since the adapter passes ctx(), which is never destroyed. The
    // test compares the pointer and reads nothing through it.
    flushCtx = &c;
    return nullptr;
  }
};

// Every operation takes the context first; it counts the calls and the contexts that were
// the adapter's empty one, and forwards to a Foreign object.
struct WithContext {
  using C = const base::Context&;
  Foreign<kNone> f;
  int calls = 0, emptyCtx = 0;
  explicit WithContext(std::vector<uint8_t> in = {}) : f(std::move(in)) {}
  // The forwarded operation has already run when Note is entered, because its result is an
  // argument. Failed operations are therefore counted like successful ones.
  template <class R>
  R Note(C c, R r) {
    calls++;
    // Contexts are compared by address, so another context that is just as empty would not count.
    if (&c == &ctx()) emptyCtx++;
    return r;
  }

  auto ReadMessageBegin(C c) { return Note(c, f.ReadMessageBegin()); }
  E ReadMessageEnd(C c) { return Note(c, f.ReadMessageEnd()); }
  auto ReadStructBegin(C c) { return Note(c, f.ReadStructBegin()); }
  E ReadStructEnd(C c) { return Note(c, f.ReadStructEnd()); }
  auto ReadFieldBegin(C c) { return Note(c, f.ReadFieldBegin()); }
  E ReadFieldEnd(C c) { return Note(c, f.ReadFieldEnd()); }
  auto ReadMapBegin(C c) { return Note(c, f.ReadMapBegin()); }
  E ReadMapEnd(C c) { return Note(c, f.ReadMapEnd()); }
  auto ReadListBegin(C c) { return Note(c, f.ReadListBegin()); }
  E ReadListEnd(C c) { return Note(c, f.ReadListEnd()); }
  auto ReadSetBegin(C c) { return Note(c, f.ReadSetBegin()); }
  E ReadSetEnd(C c) { return Note(c, f.ReadSetEnd()); }
  auto ReadBool(C c) { return Note(c, f.ReadBool()); }
  auto ReadByte(C c) { return Note(c, f.ReadByte()); }
  auto ReadI16(C c) { return Note(c, f.ReadI16()); }
  auto ReadI32(C c) { return Note(c, f.ReadI32()); }
  auto ReadI64(C c) { return Note(c, f.ReadI64()); }
  auto ReadDouble(C c) { return Note(c, f.ReadDouble()); }
  auto ReadString(C c) { return Note(c, f.ReadString()); }
  auto ReadBinary(C c) { return Note(c, f.ReadBinary()); }
  E Skip(C c, uint8_t t) { return Note(c, f.Skip(t)); }
  E WriteMessageBegin(C c, const std::string& n, uint8_t t, int32_t s) { return Note(c, f.WriteMessageBegin(n, t, s)); }
  E WriteMessageEnd(C c) { return Note(c, f.WriteMessageEnd()); }
  E WriteStructBegin(C c, const std::string& n) { return Note(c, f.WriteStructBegin(n)); }
  E WriteStructEnd(C c) { return Note(c, f.WriteStructEnd()); }
  E WriteFieldBegin(C c, const std::string& n, uint8_t t, int16_t id) { return Note(c, f.WriteFieldBegin(n, t, id)); }
  E WriteFieldEnd(C c) { return Note(c, f.WriteFieldEnd()); }
  E WriteFieldStop(C c) { return Note(c, f.WriteFieldStop()); }
  E WriteMapBegin(C c, uint8_t k, uint8_t v, int32_t n) { return Note(c, f.WriteMapBegin(k, v, n)); }
  E WriteMapEnd(C c) { return Note(c, f.WriteMapEnd()); }
  E WriteListBegin(C c, uint8_t e, int32_t n) { return Note(c, f.WriteListBegin(e, n)); }
  E WriteListEnd(C c) { return Note(c, f.WriteListEnd()); }
  E WriteSetBegin(C c, uint8_t e, int32_t n) { return Note(c, f.WriteSetBegin(e, n)); }
  E WriteSetEnd(C c) { return Note(c, f.WriteSetEnd()); }
  E WriteBool(C c, bool v) { return Note(c, f.WriteBool(v)); }
  E WriteByte(C c, int8_t v) { return Note(c, f.WriteByte(v)); }
  E WriteI16(C c, int16_t v) { return Note(c, f.WriteI16(v)); }
  E WriteI32(C c, int32_t v) { return Note(c, f.WriteI32(v)); }
  E WriteI64(C c, int64_t v) { return Note(c, f.WriteI64(v)); }
  E WriteDouble(C c, double v) { return Note(c, f.WriteDouble(v)); }
  E WriteString(C c, const std::string& v) { return Note(c, f.WriteString(v)); }
  E WriteBinary(C c, const std::vector<uint8_t>& v) { return Note(c, f.WriteBinary(v)); }
  // Flush is the one operation for which Foreign takes a context itself, so c is passed on as well
  // as noted.
  E Flush(C c) { return Note(c, f.Flush(c)); }
};

// A struct field (id 4) holding an i32 field 1 = 7 and a list<i32> field 2 = [1, 2].
const std::vector<uint8_t> kStructValue = {0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07,              //
                                           0x0F, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00, 0x02,        //
                                           0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00};
// The expected Fields content: type byte 0x0C (struct), id 4 as 00 04, then the 24 value bytes
// with their own stop byte, 27 bytes in all. No stop byte follows the field itself.
std::vector<uint8_t> KeptStruct() {
  std::vector<uint8_t> f = {0x0C, 0x00, 0x04};
  for (uint8_t b : kStructValue) f.push_back(b);
  return f;
}

TEST(ProtocolAdapter, ReadsAndReplaysWithoutContextExceptFlush) {
  Foreign<kNone> in(kStructValue);
  Fields f;
  // The input holds only the value. Append expects the header to have been read already, so type
  // and id are passed as arguments.
  ASSERT_EQ(AppendFrom(f, in, "", asInt(apache::T_STRUCT), 4), nullptr);
  EXPECT_EQ(f, KeptStruct());

  Foreign<kNone> out;
  ASSERT_EQ(WriteTo(f, out), nullptr);
  EXPECT_EQ(out.w.out, KeptStruct());
  // The adapter's integer type ids arrive as the object's one-byte ids.
  EXPECT_EQ(out.fieldTypes, (std::vector<uint8_t>{apache::T_STRUCT, apache::T_I32, apache::T_LIST}));

  // WriteTo makes an adapter of its own and drops it, so the Flush check needs another one. It
  // wraps the same out, which is where flushCtx is recorded.
  auto p = convert(out);
  ASSERT_TRUE(p.ok());
  ASSERT_EQ((*p)->Flush(), nullptr);
  EXPECT_EQ(out.flushCtx, &ctx());
}

TEST(ProtocolAdapter, PassesTheEmptyContextWhenEveryOperationTakesOne) {
  WithContext in(kStructValue);
  Fields f;
  ASSERT_EQ(AppendFrom(f, in, "", apache::T_STRUCT, 4), nullptr);
  EXPECT_EQ(f, KeptStruct());
  WithContext out;
  ASSERT_EQ(WriteTo(f, out), nullptr);
  EXPECT_EQ(out.f.w.out, KeptStruct());
  // Without this check the comparison below would also pass with no calls at all, as 0 == 0.
  EXPECT_GT(in.calls, 0);
  EXPECT_EQ(in.emptyCtx, in.calls);
  EXPECT_GT(out.calls, 0);
  EXPECT_EQ(out.emptyCtx, out.calls);
}

TEST(ProtocolAdapter, ConvertsHeadersBetweenWidths) {
  // Field header with type byte 200 (unsigned, kept as its magnitude), then a map header.
  Foreign<kNone> in({0xC8, 0x00, 0x05, 0x08, 0x0B, 0x00, 0x00, 0x00, 0x03});
  // The nine input bytes split into C8 | 00 05 for the field header and 08 | 0B | 00 00 00 03 for
  // the map header, so the two reads below must come in this order.
  auto p = convert(in);
  ASSERT_TRUE(p.ok());
  base::Result<apache::FieldHeader> h = (*p)->ReadFieldBegin();
  ASSERT_TRUE(h.ok());
  // 0xC8 goes from uint8_t to int64_t as 200 and back to uint8_t as 200. Had it been widened as a
  // signed byte, it would have become -56 on the way.
  EXPECT_EQ(asInt(h->type), 200);
  EXPECT_EQ(h->id, 5);
  base::Result<apache::MapHeader> m = (*p)->ReadMapBegin();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->key, apache::T_I32);
  EXPECT_EQ(m->value, apache::T_STRING);
  EXPECT_EQ(m->size, 3u);
  EXPECT_EQ(asInt(uint8_t{200}), 200);
  // The same bits as uint8_t 200, but the signed type keeps its sign when widened.
  EXPECT_EQ(asInt(int8_t{-56}), -56);
}

TEST(ProtocolAdapter, OperationErrorsComeBackUnchanged) {
  Foreign<kNone> in({0x00, 0x00});  // too short for an i32
  auto p = convert(in);
  ASSERT_TRUE(p.ok());
  // This read goes straight to bp, past the adapter, and gives the reference error.
  base::Result<int32_t> direct = in.bp.ReadI32();
  ASSERT_FALSE(direct.ok());
  // A fresh object with the same two bytes, so that the first read cannot affect the second. Its
  // adapter is used without an ok() check because p has shown that the type is accepted.
  Foreign<kNone> again({0x00, 0x00});
  auto q = convert(again);
  base::Result<int32_t> viaAdapter = (*q)->ReadI32();
  ASSERT_FALSE(viaAdapter.ok());
  EXPECT_EQ(viaAdapter.err().Message(), direct.err().Message());
}

TEST(ProtocolAdapter, RefusesTypesMissingAnOperationAndRemembersIt) {
  // wrap turns both outcomes into an error, with the text "accepted" standing for success, so that
  // every case can be compared by message. The adapter refers to the local obj and ends with it;
  // only the error leaves.
  auto wrap = [](auto obj) {
    auto p = convert(obj);
    return p.ok() ? base::New("accepted") : p.err();
  };
  const std::string ns = "type cobble::unknown::(anonymous namespace)::";
  const base::Error lacksBoth = wrap(Foreign<kSkip | kWriteBinary>());
  // Two operations are missing but only one is named: FirstMissing stops at the first in byte
  // order, and Skip comes before WriteBinary.
  EXPECT_EQ(lacksBoth.Message(), ns + "Foreign<3> does not implement TProtocol (missing Skip method)");
  // The second object of the type gets the very verdict the first one stored.
  EXPECT_TRUE(base::Is(wrap(Foreign<kSkip | kWriteBinary>()), lacksBoth));
  EXPECT_EQ(wrap(Foreign<kFlush>()).Message(), ns + "Foreign<4> does not implement TProtocol (missing Flush method)");
  EXPECT_EQ(wrap(Foreign<kWriteBinary>()).Message(),
            ns + "Foreign<2> does not implement TProtocol (missing WriteBinary method)");
  EXPECT_EQ(wrap(Foreign<kNone>()).Message(), "accepted");

  // convert refuses the type before Append runs. So f does not even get the field header, which
  // Append itself leaves behind when a value fails, and none of the three input bytes is read.
  Foreign<kSkip> obj({0x08, 0x00, 0x01});
  Fields f;
  EXPECT_EQ(AppendFrom(f, obj, "", apache::T_I32, 1).Message(),
            "type cobble::unknown::(anonymous namespace)::Foreign<1> does not implement TProtocol (missing Skip method)");
  EXPECT_TRUE(f.empty());
  EXPECT_EQ(obj.r.ReadLen(), 0);
}

TEST(ProtocolAdapter, RacingFirstWrapsAgreeOnTheVerdict) {
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> seen(8);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); i++) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // No other test here uses this combination, so on a first run the cache holds no verdict for
      // it and several threads may miss at once.
      Foreign<kSkip | kFlush> obj;
      auto p = convert(obj);
      // Threads that miss together each build an error of their own and only one is stored, so the
      // test compares texts and not identity as base::Is would.
      seen[i] = p.ok() ? "accepted" : p.err().Message();
    });
  }
  // Releases the waiting threads close together, which makes overlapping lookups more likely but
  // does not guarantee them.
  go = true;
  // The joins must come before seen is read: they make the threads' writes visible and keep the
  // captured locals alive until the last thread is done.
  for (std::thread& t : threads) t.join();
  for (const std::string& s : seen) {
    // kSkip | kFlush is 5, and Flush is named because it comes before Skip in byte order.
    EXPECT_EQ(s, "type cobble::unknown::(anonymous namespace)::Foreign<5> does not implement TProtocol (missing Flush "
                 "method)");
  }
}

}  // namespace
}  // namespace cobble::unknown
