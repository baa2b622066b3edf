// Our codec against independent peers built from peer.thrift by thrift-compiler: Apache
// Thrift's C++ library (in process) and its Python library (/usr/bin/python3, a child
// process). Records go both ways over seeded random values, and our Skip is compared with
// the C++ library's skip on random inputs.
#include <gtest/gtest.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/reflect/encoder.h"
#include "lib/cobble/thrift/binary_protocol.h"
#include "testing/thrift_peer/peer_convert.h"
#include "testing/thrift_peer/peer_random.h"

namespace cobble_peer {
namespace {

using Bytes = std::vector<uint8_t>;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

Bytes Ours(const Batch& b) {
  Bytes out;
  base::Error e = cobble::reflect::Append(out, b);
  EXPECT_FALSE(e) << e.Message();
  EXPECT_EQ(out.size(), cobble::reflect::EncodedSize(b));
  return out;
}

template <class T>
T ApacheRead(const Bytes& b) {
  auto buf = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(b.data()), static_cast<uint32_t>(b.size()));
  TBinaryProtocol prot(buf);
  T v;
  v.read(&prot);
  EXPECT_EQ(buf->available_read(), 0u) << "the peer did not read the whole record";
  return v;
}

template <class T>
Bytes ApacheWrite(const T& v) {
  auto buf = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol prot(buf);
  v.write(&prot);
  uint8_t* p;
  uint32_t n;
  buf->getBuffer(&p, &n);
  return Bytes(p, p + n);
}

std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

Bytes Unhex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// Runs the Python peer with `input` on stdin and returns its output lines.
std::vector<std::string> RunPython(const std::string& args, const std::string& input) {
  // Names of this process and call: ctest runs the tests of this file in parallel.
  static int calls = 0;
  std::string stem = testing::TempDir() + "/cobble_peer_" + std::to_string(getpid()) + "_" + std::to_string(++calls);
  std::string in = stem + "_in.txt", out = stem + "_out.txt";
  std::ofstream(in) << input;
  std::string cmd = "/usr/bin/python3 " COBBLE_PEER_SCRIPT " " COBBLE_PEER_PY_DIR " " + args + " < " + in + " > " + out;
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd;
  std::ifstream f(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return lines;
}

TEST(ApachePeer, OursDecodeThere) {
  RandomRecords rnd(1);
  for (int i = 0; i < 300; i++) {
    Batch b = rnd.MakeBatch();
    thrift_peer::Batch got = ApacheRead<thrift_peer::Batch>(Ours(b));
    ASSERT_TRUE(got == ToApache(b)) << "record " << i;
  }
}

TEST(ApachePeer, TheirsDecodeHere) {
  RandomRecords rnd(2);
  for (int i = 0; i < 300; i++) {
    thrift_peer::Batch want = ToApache(rnd.MakeBatch());
    Bytes wire = ApacheWrite(want);
    Batch ours;
    auto c = cobble::reflect::Decode(wire, &ours);
    ASSERT_FALSE(c.err) << c.err.Message();
    EXPECT_EQ(c.n, static_cast<int64_t>(wire.size()));
    ASSERT_TRUE(ToApache(ours) == want) << "record " << i;
  }
}

TEST(ApachePeer, MissingRequiredFieldFailsOnBothSides) {
  Bytes wire = {0x0F, 0, 2, 0x0C, 0, 0, 0, 0, 0};  // Entries but no Name
  Batch ours;
  auto c = cobble::reflect::Decode(wire, &ours);
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.Message(), "required field \"Name\" is not set");
  EXPECT_THROW(ApacheRead<thrift_peer::Batch>(wire), apache::thrift::protocol::TProtocolException);
}

TEST(PythonPeer, OursDecodeThereAndComeBack) {
  RandomRecords rnd(3);
  std::vector<Batch> sent;
  std::string input;
  for (int i = 0; i < 200; i++) {
    sent.push_back(rnd.MakeBatch());
    input += Hex(Ours(sent.back())) + "\n";
  }
  std::vector<std::string> back = RunPython("echo", input);
  ASSERT_EQ(back.size(), sent.size());
  for (size_t i = 0; i < back.size(); i++) {
    ASSERT_NE(back[i].substr(0, 3), "ERR") << back[i];
    Bytes wire = Unhex(back[i]);
    Batch got;
    auto c = cobble::reflect::Decode(wire, &got);
    ASSERT_FALSE(c.err) << c.err.Message();
    ASSERT_TRUE(ToApache(got) == ToApache(sent[i])) << "record " << i;
  }
}

TEST(PythonPeer, TheirsDecodeHere) {
  std::vector<std::string> theirs = RunPython("gen 4 200", "");
  ASSERT_EQ(theirs.size(), 200u);
  std::string pairs;
  for (const std::string& hex : theirs) {
    Bytes wire = Unhex(hex);
    Batch ours;
    auto c = cobble::reflect::Decode(wire, &ours);
    ASSERT_FALSE(c.err) << c.err.Message();
    pairs += hex + " " + Hex(Ours(ours)) + "\n";
  }
  std::vector<std::string> verdicts = RunPython("check", pairs);
  ASSERT_EQ(verdicts.size(), theirs.size());
  for (size_t i = 0; i < verdicts.size(); i++) EXPECT_EQ(verdicts[i], "ok") << "record " << i;
}

// ---- Skip against the C++ library's skip ----

// A random encoded value of type t, nested at most `depth` containers deep.
void RandomValue(std::mt19937_64& rng, int8_t t, int depth, Bytes& out) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  static const int8_t kTypes[] = {2, 3, 4, 6, 8, 10, 11, 12, 13, 14, 15};
  auto any_type = [&] { return kTypes[pick(depth > 0 ? 11 : 7)]; };
  auto u32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  switch (t) {
    case 2: case 3: out.push_back(static_cast<uint8_t>(rng())); return;
    case 4: case 10: for (int i = 0; i < 8; i++) out.push_back(static_cast<uint8_t>(rng())); return;
    case 6: out.insert(out.end(), {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())}); return;
    case 8: u32(static_cast<uint32_t>(rng())); return;
    case 11: {
      int n = pick(6);
      u32(static_cast<uint32_t>(n));
      for (int i = 0; i < n; i++) out.push_back(static_cast<uint8_t>(rng()));
      return;
    }
    case 12:
      for (int f = pick(4); f > 0; f--) {
        int8_t ft = any_type();
        out.insert(out.end(), {static_cast<uint8_t>(ft), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
        RandomValue(rng, ft, depth - 1, out);
      }
      out.push_back(0);
      return;
    case 13: {
      int8_t kt = any_type(), vt = any_type();
      int n = pick(4);
      out.insert(out.end(), {static_cast<uint8_t>(kt), static_cast<uint8_t>(vt)});
      u32(static_cast<uint32_t>(n));
      for (int i = 0; i < n; i++) {
        RandomValue(rng, kt, depth - 1, out);
        RandomValue(rng, vt, depth - 1, out);
      }
      return;
    }
    default: {
      int8_t et = any_type();
      int n = pick(4);
      out.push_back(static_cast<uint8_t>(et));
      u32(static_cast<uint32_t>(n));
      for (int i = 0; i < n; i++) RandomValue(rng, et, depth - 1, out);
      return;
    }
  }
}

// The C++ library's verdict: bytes consumed, -1 when it failed, -2 when it failed only because
// a container header named an element type it has no size for.
int64_t ApacheSkip(const Bytes& b, int8_t t) {
  Bytes copy = b;
  auto buf = std::make_shared<TMemoryBuffer>(copy.data(), static_cast<uint32_t>(copy.size()));
  TBinaryProtocol prot(buf);
  // Lengths and counts above the input size cannot be satisfied by either side; the limits
  // only keep the library from allocating them before it finds out.
  prot.setStringSizeLimit(static_cast<int32_t>(copy.size()));
  prot.setContainerSizeLimit(static_cast<int32_t>(copy.size()));
  try {
    uint32_t n = apache::thrift::protocol::skip(prot, static_cast<apache::thrift::protocol::TType>(t));
    EXPECT_EQ(n, copy.size() - buf->available_read());
    return n;
  } catch (const apache::thrift::protocol::TProtocolException& e) {
    return std::string(e.what()) == "unrecognized type code" ? -2 : -1;
  } catch (const apache::thrift::TException&) {
    return -1;
  }
}

TEST(ApachePeer, SkipAgreesOnRandomInputs) {
  std::mt19937_64 rng(5);
  static const int8_t kTop[] = {2, 3, 4, 6, 8, 10, 11, 12, 13, 14, 15, 0, 1, 16, 17, 5, 7, 9, 20, -1};
  int accepted = 0, refused = 0, empty_unknown = 0;
  for (int iter = 0; iter < 20000; iter++) {
    int8_t t = kTop[rng() % (iter % 10 == 0 ? 20 : 11)];
    Bytes b;
    if (iter % 7 == 0) {
      for (int i = static_cast<int>(rng() % 24); i > 0; i--) b.push_back(static_cast<uint8_t>(rng()));
    } else {
      RandomValue(rng, t, static_cast<int>(rng() % 12), b);
      switch (rng() % 4) {
        case 0: if (!b.empty()) b.resize(rng() % b.size()); break;                    // cut short
        case 1: if (!b.empty()) b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 2: for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(rng())); break;  // trailing bytes
        default: break;
      }
    }
    cobble::thrift::Consumed ours = cobble::thrift::Skip(b, t);
    int64_t theirs = ApacheSkip(b, t);
    if (theirs == -2 && !ours.err) {
      // The one intended difference: a container of count 0 measures its header whatever
      // its element types; the C++ library refuses element types it cannot size.
      empty_unknown++;
      continue;
    }
    if (theirs < 0) {
      ASSERT_TRUE(ours.err) << "iter " << iter << ": we accepted " << ours.n << " bytes of " << Hex(b) << " type " << int(t);
      refused++;
    } else {
      ASSERT_FALSE(ours.err) << "iter " << iter << ": " << ours.err.Message() << " on " << Hex(b) << " type " << int(t);
      ASSERT_EQ(ours.n, theirs) << Hex(b);
      accepted++;
    }
  }
  EXPECT_GT(accepted, 2000);
  EXPECT_GT(refused, 2000);
  EXPECT_LT(empty_unknown, 1000);
}

}  // namespace
}  // namespace cobble_peer
