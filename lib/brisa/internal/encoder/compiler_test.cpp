// Programs and their listings: the instruction builder, the compiler's sequences for records,
// the inlining limits, omitempty / string option rules and recursive types.
#include <array>
#include <complex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/panic.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/encoder/compiler.h"
#include "lib/brisa/internal/encoder/encoder.h"
#include "lib/brisa/internal/encoder/ir.h"
#include "lib/rtype/record.h"

namespace cmp_test {

struct AB {
  int64_t A = 0;
  std::string B;
};
RTYPE_RECORD(AB, RTYPE_FIELD(A, ""), RTYPE_FIELD(B, ""));

// The type contains itself through a pointer, so its expansion must stop at a run-time call.
struct Node {
  int64_t V = 0;
  std::unique_ptr<Node> Next;
};
RTYPE_RECORD(Node, RTYPE_FIELD(V, R"(json:"v")"), RTYPE_FIELD(Next, R"(json:"next,omitempty")"));

// The chain L0 to L3 puts L3 at depth 3 by way of the nested records, while the pointer P in L0
// reaches the same type at depth 2.
struct L3 {
  int64_t X = 0;
};
RTYPE_RECORD(L3, RTYPE_FIELD(X, ""));
struct L2 {
  L3 C;
};
RTYPE_RECORD(L2, RTYPE_FIELD(C, ""));
struct L1 {
  L2 B;
};
RTYPE_RECORD(L1, RTYPE_FIELD(B, ""));
struct L0 {
  L1 A;
  std::unique_ptr<L3> P;
};
RTYPE_RECORD(L0, RTYPE_FIELD(A, ""), RTYPE_FIELD(P, ""));

#define F50(X) X(F00) X(F01) X(F02) X(F03) X(F04) X(F05) X(F06) X(F07) X(F08) X(F09) \
  X(F10) X(F11) X(F12) X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) \
  X(F23) X(F24) X(F25) X(F26) X(F27) X(F28) X(F29) X(F30) X(F31) X(F32) X(F33) X(F34) X(F35) \
  X(F36) X(F37) X(F38) X(F39) X(F40) X(F41) X(F42) X(F43) X(F44) X(F45) X(F46) X(F47) X(F48) X(F49)
#define DECL(n) int32_t n = 0;
#define REG(n) RTYPE_FIELD(n, ""),
struct Wide {
  F50(DECL)
};
// REG leaves a comma after each entry, so a last entry without one must close the list. It
// registers F49 a second time under another name, and omitempty drops it while it is zero.
RTYPE_RECORD(Wide, F50(REG) RTYPE_FIELD(F49, R"(json:"dup,omitempty")"));
#undef DECL
#undef REG
struct HasWide {
  Wide W;
};
RTYPE_RECORD(HasWide, RTYPE_FIELD(W, ""));

// A void pointer has no encoding. The two records differ only in omitempty, which decides whether
// the error appears at compile time or at encode time.
struct BadOmit {
  void* C = nullptr;
};
RTYPE_RECORD(BadOmit, RTYPE_FIELD(C, R"(json:"c,omitempty")"));
struct BadPlain {
  void* C = nullptr;
};
RTYPE_RECORD(BadPlain, RTYPE_FIELD(C, R"(json:"c")"));

struct Emb {
  int64_t E1 = 0;
  int64_t E2 = 0;
};
RTYPE_RECORD(Emb, RTYPE_FIELD(E1, ""), RTYPE_FIELD(E2, ""));
// The embedded pointer promotes E1 and E2, whose paths go through a nil test. The two empty arrays
// differ only in omitempty, so Z0 should vanish and Z1 should stay.
struct WithEmb {
  std::unique_ptr<Emb> Emb_;
  std::array<int64_t, 0> Z0{};
  std::array<int64_t, 0> Z1{};
  int64_t Last = 0;
};
RTYPE_RECORD(WithEmb, RTYPE_EMBED(Emb_, ""), RTYPE_FIELD(Z0, R"(json:"z0,omitempty")"),
             RTYPE_FIELD(Z1, R"(json:"z1")"), RTYPE_FIELD(Last, ""));
// Here the embedded record lies inside the optional itself, so the path tests the engaged flag and
// then goes on without a dereference.
struct EmbFirst {
  std::optional<Emb> Emb_;
  int64_t Last = 0;
};
RTYPE_RECORD(EmbFirst, RTYPE_EMBED(Emb_, ""), RTYPE_FIELD(Last, ""));

// The fields cover the branches of the string option: a set and a nil pointer, text, a boolean, a
// record that ignores the option, and a Number.
struct Str {
  std::unique_ptr<int64_t> P;
  std::unique_ptr<int64_t> Nil;
  std::string S;
  bool B = false;
  L3 R;
  brisa::Number N;
};
RTYPE_RECORD(Str, RTYPE_FIELD(P, R"(json:"p,string")"), RTYPE_FIELD(Nil, R"(json:"nil,string")"),
             RTYPE_FIELD(S, R"(json:"s,string")"), RTYPE_FIELD(B, R"(json:"b,string")"),
             RTYPE_FIELD(R, R"(json:"r,string")"), RTYPE_FIELD(N, R"(json:"n,string")"));

}  // namespace cmp_test

namespace brisa::internal::encoder {
namespace {

using namespace cmp_test;

// Passing a compiler lets the caller look at Rec() afterwards. On failure an empty program is
// returned, so the test records the failure and continues without a null pointer.
std::unique_ptr<Program> MustCompile(const rtype::Type* t, bool pv = false, Compiler* c = nullptr) {
  Compiler local;
  auto r = (c ? *c : local).Compile(t, pv);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.err().Message());
  return r.ok() ? std::move(r).value() : std::make_unique<Program>();
}

TEST(EncoderIr, BuilderAndListingEdges) {
  Program empty;
  EXPECT_EQ(empty.Disassemble(), "\tend");
  Program p;
  p.Key(OP_bool);
  // Key wraps the instruction in two quote bytes, which makes three instructions.
  EXPECT_EQ(p.PC(), 3u);
  size_t j = p.PC();
  p.Int(OP_goto, 0);
  p.Pin(j);  // right after the append: jumps to the next instruction, past the end
  // The goto sits at index 3 and is pinned to 4, one past the last instruction. The listing must
  // still print that label, just before the end.
  EXPECT_EQ(p[j].u, 4);
  EXPECT_EQ(p.Disassemble(),
            "\tbyte              '\"'\n\tbool              {o:4 u:0 p:0x0}\n\tbyte              '\"'\n"
            "\tgoto              L_4\nL_4:\n\tend");
  EXPECT_EQ(OpName(0), "<invalid>");
  EXPECT_EQ(OpName(200), "<invalid>");
  // The nesting limit is exclusive: 4095 passes and 4096 throws.
  EXPECT_NO_THROW(Program::Tag(4095));
  EXPECT_THROW(Program::Tag(4096), base::Panic);
}

TEST(EncoderCompiler, RecordListing) {
  // The whole listing is compared, including the opcode numbers after "o:", so reordering the
  // opcodes breaks this test as surely as changing the sequence. Field B is at offset 8, behind
  // the 8-byte A, and each cond_testc jumps just past its comma.
  auto p = MustCompile(rtype::TypeOf<AB>());
  EXPECT_EQ(p->Disassemble(),
            "\tbyte              '{'\n"
            "\tsave              {o:26 u:0 p:0x0}\n"
            "\tcond_set          {o:49 u:0 p:0x0}\n"
            "\tindex             0\n"
            "\tcond_testc        L_6\n"
            "\tbyte              ','\n"
            "L_6:\n"
            "\ttext              \"\\\"A\\\":\"\n"
            "\ti64               {o:8 u:0 p:0x0}\n"
            "\tload              {o:25 u:0 p:0x0}\n"
            "\tindex             8\n"
            "\tcond_testc        L_12\n"
            "\tbyte              ','\n"
            "L_12:\n"
            "\ttext              \"\\\"B\\\":\"\n"
            "\tstr               {o:15 u:0 p:0x0}\n"
            "\tload              {o:25 u:0 p:0x0}\n"
            "\tdrop              {o:27 u:0 p:0x0}\n"
            "\tbyte              '}'\n"
            "\tend");
  AB v{1, "x"};
  EXPECT_EQ(*brisa::Marshal(v), R"({"A":1,"B":"x"})");
}

TEST(EncoderCompiler, MapListing) {
  // The jumps show the shape of the loop: the goto at 18 returns to the check at 11, both checks
  // leave for the map_stop at 19, and the empty map goes to 21, beyond the cleanup.
  auto p = MustCompile(rtype::TypeOf<std::map<std::string, int64_t>>());
  EXPECT_EQ(p->Disassemble(),
            "\tbyte              '{'\n"
            "\tis_zero_map       L_21\n"
            "\tsave              {o:26 u:0 p:0x0}\n"
            "\tmap_iter          map[string]int64\n"
            "\tsave              {o:26 u:0 p:0x0}\n"
            "\tmap_check_key     L_19\n"
            "\tmap_write_key     L_8\n"
            "\tstr               {o:15 u:0 p:0x0}\n"
            "L_8:\n"
            "\tbyte              ':'\n"
            "\tmap_value_next    {o:42 u:0 p:0x0}\n"
            "\ti64               {o:8 u:0 p:0x0}\n"
            "L_11:\n"
            "\tmap_check_key     L_19\n"
            "\tbyte              ','\n"
            "\tmap_write_key     L_15\n"
            "\tstr               {o:15 u:0 p:0x0}\n"
            "L_15:\n"
            "\tbyte              ':'\n"
            "\tmap_value_next    {o:42 u:0 p:0x0}\n"
            "\ti64               {o:8 u:0 p:0x0}\n"
            "\tgoto              L_11\n"
            "L_19:\n"
            "\tmap_stop          {o:39 u:0 p:0x0}\n"
            "\tdrop_2            {o:28 u:0 p:0x0}\n"
            "L_21:\n"
            "\tbyte              '}'\n"
            "\tend");
}

TEST(EncoderCompiler, RecursionAndInlineLimits) {
  auto node = MustCompile(rtype::TypeOf<Node>());
  EXPECT_NE(node->Disassemble().find("recurse           cmp_test.Node"), std::string::npos);
  Node n;
  n.V = 1;
  n.Next = std::make_unique<Node>();
  n.Next->V = 2;
  // The inner node has no next, so omitempty removes the key instead of writing null.
  EXPECT_EQ(*brisa::Marshal(n), R"({"v":1,"next":{"v":2}})");

  Compiler c;
  auto l0 = MustCompile(rtype::TypeOf<L0>(), false, &c);
  std::string text = l0->Disassemble();
  // Levels 0, 1 and 2 are inlined; L3 at level 3 recurses. Through the pointer it is level 2.
  EXPECT_NE(text.find("recurse           cmp_test.L3"), std::string::npos) << text;
  // Only records cut off by the inlining limits are listed here; the self-reference of a type like
  // Node is handled in compileOne, which records nothing.
  EXPECT_EQ(c.Rec().size(), 1u);
  EXPECT_EQ(c.Rec().count(rtype::TypeOf<L3>()), 1u);
  size_t recurses = 0;
  for (size_t i = 0; i < l0->size(); i++) recurses += (*l0)[i].o == OP_recurse;
  // Exactly one call shows that the L3 behind P was expanded in place, while the one at the end of
  // the chain was not.
  EXPECT_EQ(recurses, 1u);
  L0 v;
  v.A.B.C.X = 5;
  v.P = std::make_unique<L3>(L3{6});
  EXPECT_EQ(*brisa::Marshal(v), R"({"A":{"B":{"C":{"X":5}}},"P":{"X":6}})");

  // 50 fields of its own: nested it recurses, at the top it is inlined.
  auto hw = MustCompile(rtype::TypeOf<HasWide>());
  EXPECT_NE(hw->Disassemble().find("recurse           cmp_test.Wide"), std::string::npos);
  auto w = MustCompile(rtype::TypeOf<Wide>());
  EXPECT_EQ(w->Disassemble().find("recurse"), std::string::npos);
  HasWide hv;
  hv.W.F00 = 3;
  auto out = brisa::Marshal(hv);
  ASSERT_TRUE(out.ok());
  // The nested record is run through its own program, and its output must join the outer text
  // without a break. The first 20 characters end right after the second key.
  EXPECT_EQ(out->substr(0, 20), R"({"W":{"F00":3,"F01":)");
}

TEST(EncoderCompiler, OmitemptyAndStringRules) {
  Compiler c;
  // The compiler is called directly, because MustCompile would report the expected error as a
  // failure.
  auto bad = c.Compile(rtype::TypeOf<BadOmit>(), false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "json: unsupported type: unsafe.Pointer");
  // Without omitempty the compile succeeds; encoding fails.
  BadPlain bp;
  auto r = brisa::Marshal(bp);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "json: unsupported type: unsafe.Pointer");

  WithEmb we;
  // With the embedded pointer nil, E1 and E2 are dropped at run time and z0 already at compile
  // time, so z1 is the first key written and must have no comma before it.
  EXPECT_EQ(*brisa::Marshal(we), R"({"z1":[],"Last":0})");
  we.Emb_ = std::make_unique<Emb>(Emb{1, 2});
  EXPECT_EQ(*brisa::Marshal(we), R"({"E1":1,"E2":2,"z1":[],"Last":0})");
  EmbFirst ef;
  // Both leading fields are skipped, and the comma flag must still be set when Last is reached.
  EXPECT_EQ(*brisa::Marshal(ef), R"({"Last":0})");
  ef.Emb_ = Emb{3, 4};
  EXPECT_EQ(*brisa::Marshal(ef), R"({"E1":3,"E2":4,"Last":0})");

  Str s;
  s.P = std::make_unique<int64_t>(42);
  s.S = "a\"b";
  s.B = true;
  s.N = brisa::Number("12.5");
  // The text a"b comes out quoted twice, 42, true and 12.5 get one pair of quotes, the nil pointer
  // stays a bare null, and the record is written as if the option were absent.
  EXPECT_EQ(*brisa::Marshal(s),
            R"({"p":"42","nil":null,"s":"\"a\\\"b\"","b":"true","r":{"X":0},"n":"12.5"})");
  s.S.clear();
  // Even an empty text is quoted twice, so its value is a JSON string that holds two quote
  // characters.
  EXPECT_NE(brisa::Marshal(s)->find(R"("s":"\"\"")"), std::string::npos);
}

}  // namespace
}  // namespace brisa::internal::encoder
