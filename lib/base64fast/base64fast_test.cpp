// base64fast against RFC 4648's vectors, its decoding rules and failure offsets (once per
// kernel set), and against OpenSSL on random data.
#include "lib/base64fast/base64fast.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/panic.h"

namespace base64fast {
namespace {

// The AVX2 set is added only where the processor reports it, because its instructions must not run
// elsewhere; the SSE set is always in the list.
std::vector<const native::Kernels*> Sets() {
  std::vector<const native::Kernels*> sets{&sse::Use()};
  if (native::DetectCpu().hasAVX2) sets.push_back(&avx2::Use());
  return sets;
}

std::string SetName(const ::testing::TestParamInfo<const native::Kernels*>& info) {
  return info.param->name;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Calls one set's kernels directly through the table given as parameter, past Table() and the size
// checks of Encoding, so both sets are tested on a processor that has both.
class KernelTest : public ::testing::TestWithParam<const native::Kernels*> {
 protected:
  const native::Kernels& k() const { return *GetParam(); }

  // Encodes into an exactly sized heap buffer.
  std::string Enc(std::string_view src, Encoding e) const {
    std::unique_ptr<uint8_t[]> in(new uint8_t[src.size() + 1]);
    std::memcpy(in.get(), src.data(), src.size());
    int64_t want = e.EncodedLen(static_cast<int64_t>(src.size()));
    std::unique_ptr<uint8_t[]> out(new uint8_t[want + 1]);
    native::Slice o{out.get(), 0, want};
    native::Slice s{in.get(), static_cast<int64_t>(src.size()), static_cast<int64_t>(src.size())};
    if (s.len > 0) k().b64encode(&o, &s, e.Mode());
    EXPECT_EQ(o.len, want);
    return std::string(reinterpret_cast<char*>(out.get()), static_cast<size_t>(o.len));
  }
  // Decodes into a heap buffer of exactly `room` bytes (DecodedLen by default). Returns the
  // kernel's result; *out the counted bytes.
  int64_t Dec(std::string_view src, Encoding e, std::string* out, int64_t room = -1) const {
    if (room < 0) room = e.DecodedLen(static_cast<int64_t>(src.size()));
    std::unique_ptr<uint8_t[]> in(new uint8_t[src.size() + 1]);
    std::memcpy(in.get(), src.data(), src.size());
    std::unique_ptr<uint8_t[]> buf(new uint8_t[room + 1]);
    native::Slice o{buf.get(), 0, room};
    int64_t r = k().b64decode(&o, in.get(), static_cast<int64_t>(src.size()), e.Mode());
    // A failure must leave the length at 0 whatever was already stored, so *out comes back empty
    // then.
    EXPECT_EQ(o.len, r < 0 ? 0 : r);
    out->assign(reinterpret_cast<char*>(buf.get()), static_cast<size_t>(o.len));
    return r;
  }
};

TEST_P(KernelTest, Rfc4648Vectors) {
  struct Case {
    std::string plain, text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Enc(c.plain, StdEncoding), c.text);
    std::string out;
    EXPECT_EQ(Dec(c.text, StdEncoding, &out), static_cast<int64_t>(c.plain.size()));
    EXPECT_EQ(out, c.plain);
  }
  EXPECT_EQ(Enc("fo", RawStdEncoding), "Zm8");
  // The bits of fb ff split into 62, 63 and 60, so these two bytes reach both characters in which
  // the alphabets differ.
  EXPECT_EQ(Enc("\xfb\xff", StdEncoding), "+/8=");
  EXPECT_EQ(Enc("\xfb\xff", URLEncoding), "-_8=");
  EXPECT_EQ(Enc("\xfb\xff", RawURLEncoding), "-_8");
}

// A refused character in the last place is reported at the text's length: '!' at index 7 of
// Zm9vYmF! gives -9, while '!' at index 4 of Zm9v!mFy gives -5. A unicode escape refused for its
// value is reported at its last digit, so one that starts at index 4 gives offset 9 and -10; a
// malformed escape is reported just after its backslash.
TEST_P(KernelTest, DecodingRulesAndFailureOffsets) {
  struct Case {
    std::string text;
    Encoding enc;
    // Zm9vYg= needs 4 bytes while DecodedLen(7) is 3, so its rows give the room themselves.
    int64_t room;  // -1: DecodedLen
    int64_t want;  // byte count, or -(offset + 1)
    std::string out;
  } cases[] = {
      {"Zm9v\nYmFy", StdEncoding, -1, 6, "foobar"},
      {"\r\nZm\r\n9vY\r\nmFy\r\n", StdEncoding, -1, 6, "foobar"},
      {"Zm9vYg", StdEncoding, -1, -7, ""},
      {"Zm9vYg=", StdEncoding, 4, 4, "foob"},
      {"Zm9vYg=", StdEncoding, 3, -8, ""},  // no room for the last byte: refused, nothing past it
      {"Zm9vYg==x", StdEncoding, -1, -10, ""},
      {"Zm9v!mFy", StdEncoding, -1, -5, ""},
      {"Zm9vYmF!", StdEncoding, -1, -9, ""},
      {"Zm=vYg==", StdEncoding, -1, -4, ""},
      {"Z===", StdEncoding, -1, -2, ""},
      {"Zg==Zg==", StdEncoding, -1, -5, ""},
      {"Zg=\n=\n", StdEncoding, -1, 1, "f"},
      {"Zm8=\r\n", StdEncoding, -1, 2, "fo"},
      {"Z", StdEncoding, -1, -2, ""},
      {"Zm9vYg", RawStdEncoding, -1, 4, "foob"},
      {"Zm9vY", RawStdEncoding, -1, -6, ""},
      {"Zm9vYg==", RawStdEncoding, -1, -7, ""},
      {"-_8", RawURLEncoding, -1, 2, "\xfb\xff"},
      {"+/8=", URLEncoding, -1, -1, ""},
      {"Zm9v\\/w==", JSONStdEncoding, -1, 4, "foo\xff"},
      {"Zm9v\\u0059mFy", JSONStdEncoding, 9, 6, "foobar"},
      {"Zm9v\\tYmFy", JSONStdEncoding, -1, -6, ""},
      {"Zm9v\\nYm\\rFy\\u000a", JSONStdEncoding, -1, 6, "foobar"},
      {"Zm9v\\u00e9mFy", JSONStdEncoding, -1, -10, ""},
      {"Zm9v\\u002", JSONStdEncoding, -1, -6, ""},
      {"Zm9v\\", JSONStdEncoding, -1, -6, ""},
      {"Zm9v\\\"", JSONStdEncoding, -1, -7, ""},
      {"Zm9v\\u0021mFy", JSONStdEncoding, 9, -10, ""},
      {"", StdEncoding, -1, 0, ""},
      {"\n\n\n", StdEncoding, -1, 0, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    int64_t r = Dec(c.text, c.enc, &out, c.room);
    EXPECT_EQ(r, c.want) << c.text;
    if (r >= 0) {
      EXPECT_EQ(out, c.out) << c.text;
    }
  }
}

// Long texts take the block paths; a bad byte anywhere gives the same offset as the byte-wise
// rules, and both sets agree.
TEST_P(KernelTest, LongTextsRoundTripAndFailAtTheBadByte) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; round++) {
    std::string plain(rng() % 400, '\0');
    for (char& c : plain) c = static_cast<char>(rng());
    for (Encoding e : {StdEncoding, URLEncoding, RawStdEncoding, RawURLEncoding}) {
      std::string text = Enc(plain, e);
      std::string out;
      ASSERT_EQ(Dec(text, e, &out), static_cast<int64_t>(plain.size()));
      ASSERT_EQ(out, plain);
      // Only an empty text is this short, since one byte already gives two characters; for size 0
      // the subtraction below would wrap around and bad would fall outside the text.
      if (text.size() < 2) continue;
      // The last character is left out because a refusal there is reported as the text's length,
      // which the expected value below does not allow for.
      size_t bad = rng() % (text.size() - 1);
      std::string broken = text;
      // '*' is in neither alphabet and is not padding, so it is refused in each of the four
      // encodings.
      broken[bad] = '*';
      ASSERT_EQ(Dec(broken, e, &out), -static_cast<int64_t>(bad) - 1) << broken;
    }
  }
}

// Both sets agree on any input, in every mode and with any room.
TEST(KernelSets, AgreeOnNoise) {
  if (!native::DetectCpu().hasAVX2) GTEST_SKIP() << "no AVX2 on this processor";
  const native::Kernels& a = sse::Use();
  const native::Kernels& b = avx2::Use();
  std::mt19937 rng(8);
  const std::string alphabet = "ABCDEFGHIJKLMNOPabcdefghijklmn0123456789+/-_=\r\n\\u00*";
  for (int round = 0; round < 20000; round++) {
    std::string text;
    int len = static_cast<int>(rng() % 120);
    for (int i = 0; i < len; i++) {
      // About three in four characters come from A to P, valid in both alphabets, so runs long
      // enough for the block paths occur between line breaks, escapes and bad bytes.
      text += (rng() % 4 == 0) ? alphabet[rng() % alphabet.size()] : alphabet[rng() % 16];
    }
    // 11 is 1 + 2 + 8, the three defined mode bits; the mask clears bit 4, so 15 becomes 11 and 6
    // becomes 2.
    int64_t mode = static_cast<int64_t>(rng() % 16) & 11;
    // 0 to 99 bytes against texts that decode to at most 89, so decoding meets both ample and
    // short room.
    int64_t room = static_cast<int64_t>(rng() % 100);
    // The extra byte at index room starts at zero and lies past the capacity, so a nonzero store
    // there shows up below.
    std::vector<uint8_t> oa(room + 1), ob(room + 1);
    native::Slice sa{oa.data(), 0, room}, sb{ob.data(), 0, room};
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
    int64_t ra = a.b64decode(&sa, in, len, mode);
    int64_t rb = b.b64decode(&sb, in, len, mode);
    ASSERT_EQ(ra, rb) << text << " mode " << mode;
    ASSERT_EQ(sa.len, sb.len);
    // Only counted bytes are compared: a wide store may leave others behind, as DecodeEight does
    // with two zero bytes after its six.
    if (ra >= 0) {
      ASSERT_TRUE(std::equal(oa.begin(), oa.begin() + ra, ob.begin())) << text;
    }
    ASSERT_EQ(oa[room], 0) << "wrote past the capacity";
    ASSERT_EQ(ob[room], 0) << "wrote past the capacity";
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, KernelTest, ::testing::ValuesIn(Sets()), SetName);

TEST(Encoding, Lengths) {
  EXPECT_EQ(StdEncoding.EncodedLen(2), 4);
  EXPECT_EQ(RawStdEncoding.EncodedLen(2), 3);
  EXPECT_EQ(StdEncoding.DecodedLen(8), 6);
  EXPECT_EQ(RawStdEncoding.DecodedLen(8), 6);
  EXPECT_EQ(RawStdEncoding.DecodedLen(7), 5);
  // Padded lengths count whole groups only, 7 / 4 * 3 = 3; the raw form above gives 7 * 6 / 8 = 5.
  EXPECT_EQ(StdEncoding.DecodedLen(7), 3);
}

TEST(Encoding, SafeFormsCheckTheirBuffers) {
  std::vector<uint8_t> out(3);
  EXPECT_THROW(StdEncoding.Encode(out, Bytes("ab")), base::Panic);
  try {
    StdEncoding.Encode(out, Bytes("ab"));
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.Value(), "encoder output buffer is too small");
  }
  StdEncoding.Encode(out, {});  // nothing to do
  std::vector<uint8_t> small(5);
  try {
    (void)StdEncoding.Decode(small, Bytes("Zm9vYmFy"));  // DecodedLen is 6
    ADD_FAILURE() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.Value(), "decoder output buffer is too small");
  }
  // DecodedLen of eight characters is 6 and is compared before any text is read, so this panics
  // and never gets to report the characters after the padding as corrupt.
  std::vector<uint8_t> two(2);
  EXPECT_THROW((void)StdEncoding.Decode(two, Bytes("Zg==Zg==")), base::Panic);  // "f" only, still refused

  std::vector<uint8_t> enc(8);
  StdEncoding.Encode(enc, Bytes("foob"));
  EXPECT_EQ(std::string(enc.begin(), enc.end()), "Zm9vYg==");
  std::vector<uint8_t> dec(6);
  base::Result<int64_t> n = StdEncoding.Decode(dec, Bytes("Zm9vYmFy"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 6);
  EXPECT_EQ(std::string(dec.begin(), dec.end()), "foobar");
  base::Result<int64_t> empty = StdEncoding.Decode({}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 0);
}

TEST(Encoding, UnsafeFormsAppend) {
  std::vector<uint8_t> buf(32, '.');
  // Length 2 stands for two bytes already in use; the calls must leave them alone and write behind
  // them.
  Slice s{buf.data(), 2, static_cast<int64_t>(buf.size())};
  URLEncoding.EncodeUnsafe(&s, Bytes("\xfb\xff"));
  EXPECT_EQ(s.len, 6);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 6), "..-_8=");
  // Continues in the same slice from length 6; the result counts just the 3 new bytes, not the new
  // length 9.
  base::Result<int64_t> n = URLEncoding.DecodeUnsafe(&s, Bytes("Zm9v"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(s.len, 9);
  EXPECT_EQ(std::string(buf.begin() + 6, buf.begin() + 9), "foo");
  // The good first group may already be stored past the length when '!' fails, but the length
  // stays 9, so those bytes do not count.
  base::Result<int64_t> bad = StdEncoding.DecodeUnsafe(&s, Bytes("Zm9v!mFy"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "illegal base64 data at input byte 4");
  const CorruptInputError* e = base::As<CorruptInputError>(bad.err());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Offset(), 4);
  EXPECT_EQ(s.len, 9);
}

// Random data against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock, through the chosen set.
TEST(Encoding, MatchesOpenSSL) {
  std::mt19937 rng(3);
  for (int round = 0; round < 2000; round++) {
    std::vector<uint8_t> plain(rng() % 700);
    for (uint8_t& b : plain) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> ours(StdEncoding.EncodedLen(static_cast<int64_t>(plain.size())));
    StdEncoding.Encode(ours, plain);
    // EVP_EncodeBlock adds a terminating NUL that its returned length leaves out, hence one more
    // byte.
    std::vector<uint8_t> theirs(ours.size() + 1);
    int n = EVP_EncodeBlock(theirs.data(), plain.data(), static_cast<int>(plain.size()));
    ASSERT_EQ(std::string(ours.begin(), ours.end()), std::string(theirs.begin(), theirs.begin() + n));

    std::vector<uint8_t> back(StdEncoding.DecodedLen(static_cast<int64_t>(ours.size())));
    base::Result<int64_t> got = StdEncoding.Decode(back, ours);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(*got, static_cast<int64_t>(plain.size()));
    // DecodedLen counts padding as data, so back can be up to two bytes longer than the result:
    // one byte encodes to four characters, for which it gives 3.
    back.resize(static_cast<size_t>(*got));
    ASSERT_EQ(back, plain);
    std::vector<uint8_t> ossl(ours.size() + 3);
    int m = EVP_DecodeBlock(ossl.data(), ours.data(), static_cast<int>(ours.size()));
    ASSERT_GE(m, static_cast<int>(plain.size()));  // OpenSSL counts the padding's zero bytes
    ASSERT_TRUE(std::equal(plain.begin(), plain.end(), ossl.begin()));
  }
}

}  // namespace
}  // namespace base64fast
