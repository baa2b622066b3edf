// The round-trip property: generated records (pack-shaped ones included) encode to text that
// /usr/bin/python3's json module parses in strict mode and that Unmarshal decodes back to an
// equal record; pack keys holding invalid UTF-8 come back byte for byte with the pack options.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/brisa.h"
#include "lib/rtype/record.h"

namespace rt_test {

// The values run from -1 to 3 without a gap, which RandPack relies on when it casts a random
// number to a State.
enum class State : int32_t { Init = 0, Migrated = 1, NotExist = 2, Skip = 3, Failed = -1 };

// The defaulted comparison covers every field, so a field that is lost or changed on the way fails
// the test. An empty Url is omitted from the text and comes back as the default empty string.
struct Entry {
  std::string Key;
  int64_t Size = 0;
  int64_t ActualSize = 0;
  std::string Md5;
  bool IsSymlink = false;
  State St = State::Init;
  std::string ErrMsg;
  std::string CompletedTime;
  std::string Mtime;
  std::string CRC64;
  std::string Url;
  friend bool operator==(const Entry&, const Entry&) = default;
};
RTYPE_RECORD(Entry, RTYPE_FIELD(Key, R"(json:"key")"), RTYPE_FIELD(Size, R"(json:"size")"),
             RTYPE_FIELD(ActualSize, R"(json:"actual_size")"), RTYPE_FIELD(Md5, R"(json:"md5")"),
             RTYPE_FIELD(IsSymlink, R"(json:"is_symlink")"), RTYPE_FIELD(St, R"(json:"state")"),
             RTYPE_FIELD(ErrMsg, R"(json:"err_msg")"),
             RTYPE_FIELD(CompletedTime, R"(json:"completed_time")"),
             RTYPE_FIELD(Mtime, R"(json:"m_time")"), RTYPE_FIELD(CRC64, R"(json:"crc_64")"),
             RTYPE_FIELD(Url, R"(json:"url,omitempty")"));

// Holds the entries by value, so comparing two packs compares their entries in order as well.
struct Pack {
  int64_t Level = 0;
  int64_t Order = 0;
  int64_t ObjsCount = 0;
  int64_t ObjsSize = 0;
  int64_t TransferOKCount = 0;
  int64_t TransFailedCount = 0;
  int64_t TransferOKBytes = 0;
  int64_t TransFailedBytes = 0;
  std::vector<Entry> ObjsList;
  friend bool operator==(const Pack&, const Pack&) = default;
};
RTYPE_RECORD(Pack, RTYPE_FIELD(Level, R"(json:"level")"), RTYPE_FIELD(Order, R"(json:"order")"),
             RTYPE_FIELD(ObjsCount, R"(json:"objs_count")"), RTYPE_FIELD(ObjsSize, R"(json:"objs_size")"),
             RTYPE_FIELD(TransferOKCount, R"(json:"transfer_ok_count")"),
             RTYPE_FIELD(TransFailedCount, R"(json:"trans_failed_count")"),
             RTYPE_FIELD(TransferOKBytes, R"(json:"transfer_ok_bytes")"),
             RTYPE_FIELD(TransFailedBytes, R"(json:"trans_failed_bytes")"),
             RTYPE_FIELD(ObjsList, R"(json:"objs_list")"));

// U travels as a number inside a JSON string. Name tells "absent" from "present but empty", and
// the comparison keeps the two apart.
struct Leaf {
  double D = 0;
  float F = 0;
  uint32_t U = 0;
  std::optional<std::string> Name;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
RTYPE_RECORD(Leaf, RTYPE_FIELD(D, R"(json:"d")"), RTYPE_FIELD(F, R"(json:"f")"),
             RTYPE_FIELD(U, R"(json:"u,string")"), RTYPE_FIELD(Name, R"(json:"name,omitempty")"));

// Gathers the shapes a pack lacks: maps with text and integer keys, nested lists, optional and
// owned values, bytes and an untyped value. The owning Ptr makes it move-only.
struct Mixed {
  std::map<std::string, Leaf> ByName;
  std::map<int64_t, std::string> ById;
  std::vector<std::vector<int16_t>> Grid;
  std::optional<std::vector<Leaf>> Maybe;
  std::unique_ptr<Leaf> Ptr;
  std::array<uint8_t, 3> Arr{};
  std::vector<uint8_t> Blob;
  rtype::Any Any;
  bool Flag = false;
  std::string Text;
  // Written by hand because comparing two unique_ptr compares addresses, and a decoded record has
  // its own Leaf. Two null pointers are equal, a null and a non-null one are not, and otherwise
  // the pointees decide.
  friend bool operator==(const Mixed& a, const Mixed& b) {
    bool ptrs = (!a.Ptr && !b.Ptr) || (a.Ptr && b.Ptr && *a.Ptr == *b.Ptr);
    return ptrs && a.ByName == b.ByName && a.ById == b.ById && a.Grid == b.Grid &&
           a.Maybe == b.Maybe && a.Arr == b.Arr && a.Blob == b.Blob && a.Any == b.Any &&
           a.Flag == b.Flag && a.Text == b.Text;
  }
};
RTYPE_RECORD(Mixed, RTYPE_FIELD(ByName, R"(json:"by_name")"), RTYPE_FIELD(ById, R"(json:"by_id")"),
             RTYPE_FIELD(Grid, R"(json:"grid")"), RTYPE_FIELD(Maybe, R"(json:"maybe")"),
             RTYPE_FIELD(Ptr, R"(json:"ptr")"), RTYPE_FIELD(Arr, R"(json:"arr")"),
             RTYPE_FIELD(Blob, R"(json:"blob")"), RTYPE_FIELD(Any, R"(json:"any")"),
             RTYPE_FIELD(Flag, R"(json:"flag,string")"), RTYPE_FIELD(Text, R"(json:"text,omitempty")"));

// Random text: ASCII, escapes, controls, multi-byte UTF-8 (valid unless invalid is set).
std::string RandText(std::mt19937_64& rng, bool invalid) {
  static const char* const kPieces[] = {"a", "Z", "/", " ", "\"", "\\", "\n", "\t", "\x01", "\x1f",
                                        "<", ">", "&", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                        "\xE2\x80\xA8", "\x7f", "dir/", "file.bin"};
  // Neighbouring pieces can join into valid UTF-8, as "\xC3" followed by "\x80" does, so the
  // invalid flag makes bad text likely but not certain. The modulo numbers below, 5 and 20, must
  // follow the lengths of the two arrays.
  static const char* const kBad[] = {"\xFF", "\xC3", "\x80", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80"};
  std::string s;
  // Between 0 and 11 pieces, so empty text occurs too.
  size_t n = rng() % 12;
  for (size_t i = 0; i < n; i++) {
    if (invalid && rng() % 4 == 0) {
      s += kBad[rng() % 5];
    } else {
      s += kPieces[rng() % 20];
    }
  }
  return s;
}

// Mixes whole numbers of either sign, binary fractions, large magnitudes and small decimal ones.
// The results are finite, as JSON has no form for NaN or infinity.
double RandDouble(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: return static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000);
    case 1: return std::ldexp(static_cast<double>(rng() % 1000000), -static_cast<int>(rng() % 60));
    // The largest magnitude is about 2^64 * 2^199 = 2^263, well inside the range of a double.
    case 2: return std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200)) * ((rng() & 1) ? -1 : 1);
    default: return 1e-7 * static_cast<double>(rng() % 1000);
  }
}

// Builds a pack of n entries. With invalidKeys only the Key fields may hold bad UTF-8; ErrMsg
// stays valid. The fields not set here keep their zero.
Pack RandPack(std::mt19937_64& rng, size_t n, bool invalidKeys) {
  Pack p;
  p.Level = static_cast<int64_t>(rng() % 10);
  // The cast uses all 64 bits, so negative values occur as well.
  p.Order = static_cast<int64_t>(rng());
  p.ObjsCount = static_cast<int64_t>(n);
  p.TransferOKBytes = -static_cast<int64_t>(rng() % 100);
  for (size_t i = 0; i < n; i++) {
    Entry e;
    e.Key = "data/" + RandText(rng, invalidKeys);
    // The shift clears the sign bit, giving sizes from 0 up to 2^63 - 1.
    e.Size = static_cast<int64_t>(rng() >> 1);
    e.ActualSize = static_cast<int64_t>(rng() % 1000);
    // Two 64-bit numbers of 16 hex digits each, plus the terminating zero, make 33.
    char md5[33];
    std::snprintf(md5, sizeof md5, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    e.Md5 = md5;
    e.IsSymlink = rng() % 2;
    // The subtraction comes after the cast to a signed type: a remainder of 0 gives -1, where
    // unsigned arithmetic would wrap around.
    e.St = static_cast<State>(static_cast<int32_t>(rng() % 5) - 1);
    e.ErrMsg = rng() % 3 == 0 ? RandText(rng, false) : "";
    e.CompletedTime = "2026-12-27T00:00:00Z";
    e.Mtime = std::to_string(rng() % 2000000000);
    e.CRC64 = std::to_string(rng());
    if (rng() % 2) e.Url = "https://h/x?token=" + std::to_string(rng());
    p.ObjsList.push_back(std::move(e));
  }
  return p;
}

Mixed RandMixed(std::mt19937_64& rng) {
  Mixed m;
  // n is drawn once in the initializer; a draw in the loop condition would give a new bound on
  // each pass.
  for (size_t i = 0, n = rng() % 4; i < n; i++) {
    Leaf l;
    l.D = RandDouble(rng);
    // The whole number is below 2^20 and fits the 24-bit significand of a float, and the scale of
    // 2^-30 to 2^9 keeps it exact.
    l.F = std::ldexp(static_cast<float>(rng() % 1000000), static_cast<int>(rng() % 40) - 30);
    l.U = static_cast<uint32_t>(rng());
    if (rng() % 2) l.Name = RandText(rng, false);
    // Equal keys overwrite each other, so the map can end up with fewer than n members; an empty
    // key is possible.
    m.ByName[RandText(rng, false)] = l;
  }
  // Shifting after the cast to a signed type keeps the sign, so negative keys occur.
  for (size_t i = 0, n = rng() % 4; i < n; i++) m.ById[static_cast<int64_t>(rng()) >> 3] = RandText(rng, false);
  for (size_t i = 0, n = rng() % 3; i < n; i++) {
    std::vector<int16_t> row;
    for (size_t j = 0, k = rng() % 4; j < k; j++) row.push_back(static_cast<int16_t>(rng()));
    m.Grid.push_back(row);
  }
  // An engaged but empty list is possible here, and it must not come back as nullopt.
  if (rng() % 2) m.Maybe = std::vector<Leaf>(rng() % 3);
  if (rng() % 2) m.Ptr = std::make_unique<Leaf>(Leaf{RandDouble(rng), 0.5f, 7, std::nullopt});
  m.Arr = {static_cast<uint8_t>(rng()), 0, 255};
  // Lengths 0 to 6 cover every remainder modulo 3, and with it every padding form of base64.
  for (size_t i = 0, n = rng() % 7; i < n; i++) m.Blob.push_back(static_cast<uint8_t>(rng()));
  switch (rng() % 4) {
    case 0: m.Any = RandText(rng, false); break;
    case 1: m.Any = RandDouble(rng); break;
    // The cast matters: without it the Any would hold an unsigned integer, not the bool that
    // decoding true or false gives.
    case 2: m.Any = bool(rng() % 2); break;
    default: break;
  }
  m.Flag = rng() % 2;
  m.Text = RandText(rng, false);
  return m;
}

// Runs /usr/bin/python3 over the file of one JSON text per line; "" when all parse.
std::string PythonCheck(const std::vector<std::string>& docs, bool surrogates) {
  // mkstemp replaces the X characters in place, so path must be a writable array. The descriptor
  // is closed at once and the stream below opens the file by name.
  char path[] = "/tmp/brisa_rt_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  close(fd);
  {
    // The enclosing block closes the stream, so all the text is flushed before python reads the
    // file.
    std::ofstream f(path, std::ios::binary);
    for (const std::string& d : docs) f << d << '\n';
  }
  // Strict decoding raises an error on the first byte that is not UTF-8; surrogateescape maps such
  // bytes to lone surrogates, so only the JSON syntax is checked.
  std::string errors = surrogates ? "surrogateescape" : "strict";
  // parse_constant is needed because python's json otherwise accepts NaN and Infinity. Splitting
  // on '\n' alone matters, since splitlines would also break at a raw U+2028 inside a string;
  // [:-1] drops the empty piece after the last newline.
  std::string script =
      "import json,sys\n"
      "def bad(c): raise ValueError('constant ' + c)\n"
      "data = sys.stdin.buffer.read().decode('utf-8', '" + errors + "')\n"
      "for i, line in enumerate(data.split('\\n')[:-1]):\n"
      "    json.loads(line, parse_constant=bad)\n"
      "print('ok')\n";
  // The script goes through the environment because the shell does not parse an expanded variable
  // again, so its quotes need no escaping. Standard error is merged so that a traceback ends up in
  // the returned message.
  std::string cmd = "/usr/bin/python3 -c \"$BRISA_PY\" < " + std::string(path) + " 2>&1";
  setenv("BRISA_PY", script.c_str(), 1);
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // pclose waits for python to finish, so the file is removed only after it has been read. When
  // popen fails, rc is -1 and the result is "python3 failed".
  int rc = p != nullptr ? pclose(p) : -1;
  unlink(path);
  if (rc == 0 && out == "ok\n") return "";
  return out.empty() ? "python3 failed" : out;
}

// Gives EXPECT_TRUE a plain bool, so a failure shows the JSON text streamed by the test and not a
// dump of both records.
template <class T>
bool Same(const T& a, const T& b) {
  return a == b;
}

TEST(EncoderRoundTrip, GeneratedRecordsParseAndDecodeBack) {
  // The fixed seed makes every run of one build check the same records.
  std::mt19937_64 rng(20261227);
  std::vector<std::string> docs;
  const brisa::API* configs[] = {&brisa::ConfigDefault(), &brisa::ConfigStd(), &brisa::ConfigFastest()};
  for (int i = 0; i < 60; i++) {
    // The 60 rounds give each configuration 20 packs and 20 mixed records.
    const brisa::API& api = *configs[i % 3];
    // The keys must be valid UTF-8 here, because ConfigStd replaces bad bytes and the pack would
    // not compare equal.
    Pack p = RandPack(rng, rng() % 20, false);
    auto text = api.Marshal(p);
    ASSERT_TRUE(text.ok()) << text.err().Message();
    Pack back;
    ASSERT_FALSE(api.Unmarshal(*text, &back)) << *text;
    EXPECT_TRUE(Same(p, back)) << *text;
    docs.push_back(*text);

    Mixed m = RandMixed(rng);
    auto mt = api.Marshal(m);
    ASSERT_TRUE(mt.ok()) << mt.err().Message();
    Mixed mb;
    base::Error err = api.Unmarshal(*mt, &mb);
    ASSERT_FALSE(err) << err.Message() << " in " << *mt;
    EXPECT_TRUE(Same(m, mb)) << *mt;
    docs.push_back(*mt);
  }
  // One python process checks all 120 texts together.
  EXPECT_EQ(PythonCheck(docs, false), "");
}

TEST(EncoderRoundTrip, InvalidUtf8KeysAreByteExactWithPackOptions) {
  // Packs are written and read with the default configuration: no ValidateString on either
  // side, so every byte of a file name travels unchanged.
  std::mt19937_64 rng(7);
  std::vector<std::string> docs;
  for (int i = 0; i < 30; i++) {
    // At least one entry, so that ObjsList[0] exists on the next line.
    Pack p = RandPack(rng, 1 + rng() % 10, true);
    // Makes certain that the first key is not valid UTF-8, whatever RandText chose.
    p.ObjsList[0].Key += "\xFF\xFE name \xC3";
    auto text = brisa::Marshal(p);
    ASSERT_TRUE(text.ok());
    Pack back;
    ASSERT_FALSE(brisa::Unmarshal(*text, &back));
    // Stops the test on a size mismatch, before the loop indexes both lists.
    ASSERT_EQ(back.ObjsList.size(), p.ObjsList.size());
    for (size_t k = 0; k < p.ObjsList.size(); k++) EXPECT_EQ(back.ObjsList[k].Key, p.ObjsList[k].Key);
    docs.push_back(*text);
  }
  // The raw bytes are not UTF-8, so python reads them back as escaped surrogates.
  EXPECT_EQ(PythonCheck(docs, true), "");
  // ValidateString would replace them (and lose the name).
  Pack p;
  p.ObjsList.push_back(Entry{});
  p.ObjsList[0].Key = "a\xFF";
  auto lossy = brisa::ConfigStd().Marshal(p);
  ASSERT_TRUE(lossy.ok());
  EXPECT_NE(lossy->find(R"("key":"a\ufffd")"), std::string::npos) << *lossy;
}

}  // namespace rt_test
