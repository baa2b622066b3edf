#include "lib/brisa/internal/decoder/jitdec/unmarshal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/jitdec/routine_testing.h"
#include "lib/rtype/rtype.h"

namespace brisa::internal::decoder::jitdec {
namespace {

using testing_routine::Outcome;
using testing_routine::Runner;
using testing_routine::syntax;

struct Raw {
  std::string seen;
  base::Error UnmarshalJSON(std::string_view raw) {
    if (raw == "\"bad\"" || raw == "bad") return base::New("bad raw");
    seen = std::string(raw);
    return nullptr;
  }
};
RTYPE_RECORD(Raw, RTYPE_FIELD(seen, ""));

struct Color {
  std::string name;
  base::Error UnmarshalText(std::string_view s) {
    if (s == "bad") return base::New("bad color");
    name = std::string(s);
    return nullptr;
  }
};
RTYPE_RECORD(Color, RTYPE_FIELD(name, ""));

_Program one(_Op op, const rtype::Type* vt, int64_t flags = 0) {
  _Program p;
  p.rtti(op, vt, flags);
  return p;
}

TEST(JitdecUnmarshal, JsonUnmarshalerGetsTheRawValue) {
  Runner r(one(_OP_unmarshal, rtype::TypeOf<Raw>()));
  Raw v;
  Outcome o = r.runAt(" {\"a\": [1, 2]} ,", &v);
  EXPECT_TRUE(o.err.ok()) << o.err.Message();
  EXPECT_EQ(v.seen, "{\"a\": [1, 2]}");
  EXPECT_EQ(o.pos, 14);

  // The callback's error ends the decode.
  EXPECT_EQ(r.runAt("\"bad\"", &v).err.Message(), "bad raw");
  // A value the skip refuses is a parsing error.
  EXPECT_EQ(syntax(r.runAt("[1,", &v).err).first, 1u);

  // A null pointer target is allocated, stored and handed to the callback.
  Runner p(one(_OP_unmarshal, rtype::TypeOf<std::unique_ptr<Raw>>()));
  std::unique_ptr<Raw> ptr;
  EXPECT_TRUE(p.runAt("123", &ptr).err.ok());
  ASSERT_NE(ptr, nullptr);
  EXPECT_EQ(ptr->seen, "123");

  // _OP_unmarshal_p hands the target's own address to the callback.
  Runner self(one(_OP_unmarshal_p, rtype::TypeOf<std::unique_ptr<Raw>>()));
  Raw direct;
  EXPECT_TRUE(self.runAt("true", &direct).err.ok());
  EXPECT_EQ(direct.seen, "true");
}

TEST(JitdecUnmarshal, QuotedCallbackRecordsAMismatch) {
  const rtype::Type* t = rtype::TypeOf<Raw>();
  _Program p = one(_OP_unmarshal, t, 1);
  p.add(_OP_lspace);
  p.chr(_OP_match_char, ',');
  p.rtti(_OP_unmarshal, t, 1);
  Runner r(p);
  Raw v;
  Outcome ok = r.runAt("\"x\\\"y\",\"z\"", &v);
  EXPECT_TRUE(ok.err.ok()) << ok.err.Message();
  EXPECT_EQ(v.seen, "z");
  // A value that is not a string: recorded, decoding goes on, the routine ends with it.
  Outcome mm = r.runAt("12 , \"after\"", &v);
  EXPECT_EQ(mm.pos, 12);
  EXPECT_EQ(v.seen, "after");
  const auto* m = base::As<errors::MismatchTypeErrorObject>(mm.err);
  ASSERT_NE(m, nullptr) << mm.err.Message();
  EXPECT_EQ(m->Get().Pos, 0);
  EXPECT_EQ(m->Get().Type, t);
  // A successful quoted value leaves an earlier mismatch where it was.
  _Program earlier;
  earlier.rtt(_OP_dismatch_err, rtype::TypeOf<int64_t>());
  earlier.int_(_OP_add, 2);
  earlier.rtti(_OP_unmarshal, t, 1);
  Outcome e = Runner(earlier).runAt("x \"ok\"", &v);
  const auto* em = base::As<errors::MismatchTypeErrorObject>(e.err);
  ASSERT_NE(em, nullptr) << e.err.Message();
  EXPECT_EQ(em->Get().Pos, 0);
  EXPECT_EQ(v.seen, "ok");
  // Any other callback error stops at once.
  EXPECT_EQ(r.runAt("\"bad\", 1", &v).err.Message(), "bad raw");
}

TEST(JitdecUnmarshal, TextUnmarshalerGetsTheUnescapedString) {
  // The opening quote is consumed first, as the compiler's programs do.
  _Program p;
  p.chr(_OP_match_char, '"');
  p.rtt(_OP_unmarshal_text, rtype::TypeOf<Color>());
  Runner r(p);
  Color c;
  Outcome o = r.runAt("\"gr\\u0065en\"]", &c);
  EXPECT_TRUE(o.err.ok()) << o.err.Message();
  EXPECT_EQ(c.name, "green");
  EXPECT_EQ(o.pos, 12);

  EXPECT_EQ(r.runAt("\"bad\"", &c).err.Message(), "bad color");
  // Unterminated: the end of the text; a bad escape: the offending byte's position.
  EXPECT_EQ(syntax(r.runAt("\"red", &c).err), std::make_pair(uint64_t{1}, int64_t{4}));
  EXPECT_EQ(syntax(r.runAt("\"re\\qd\"", &c).err), std::make_pair(uint64_t{3}, int64_t{4}));

  // Through a null pointer, which is allocated; and with the target as the receiver.
  _Program q;
  q.chr(_OP_match_char, '"');
  q.rtt(_OP_unmarshal_text, rtype::TypeOf<std::unique_ptr<Color>>());
  std::unique_ptr<Color> pc;
  EXPECT_TRUE(Runner(q).runAt("\"blue\"", &pc).err.ok());
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->name, "blue");

  _Program s;
  s.chr(_OP_match_char, '"');
  s.rtt(_OP_unmarshal_text_p, rtype::TypeOf<std::unique_ptr<Color>>());
  Color direct;
  EXPECT_TRUE(Runner(s).runAt("\"red\"", &direct).err.ok());
  EXPECT_EQ(direct.name, "red");
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec
