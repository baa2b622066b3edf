/*
 * Checks that instructions and programs give back the operands they were built with, that opcodes
 * print their names, and that out-of-range operands are refused by throwing.
 */
#include "lib/brisa/internal/decoder/jitdec/program.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/base/panic.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::jitdec {
namespace {

TEST(JitdecProgram, OperandsReadBack) {
  _Instr neg = newInsVi(_OP_goto, -1);
  EXPECT_EQ(neg.op(), _OP_goto);
  // The sign must survive packing: -1 reads back as -1 through both accessors.
  EXPECT_EQ(neg.vi(), -1);
  EXPECT_EQ(neg.i64(), -1);

  _Program p;
  p.add(_OP_lspace);
  p.chr(_OP_check_char, '}');
  for (int i = 0; i < 15; i++) p.add(_OP_lspace);
  // One lspace, the check_char and 15 more make 17 instructions, so the pin targets index 17, the
  // next to be added.
  p.pin(1);
  EXPECT_EQ(p[1].op(), 53);
  EXPECT_EQ(p[1].vb(), '}');
  EXPECT_EQ(p[1].vi(), 17);

  // A second pin keeps the second target.
  p.add(_OP_lspace);
  p.pin(1);
  EXPECT_EQ(p[1].vi(), 18);
  EXPECT_EQ(p[1].vb(), '}');

  const rtype::Type* t = rtype::TypeOf<int64_t>();
  p.rtti(_OP_index, t, 24);
  EXPECT_EQ(p[p.size() - 1].vt(), t);
  EXPECT_EQ(p[p.size() - 1].i64(), 24);
  EXPECT_EQ(p[p.size() - 1].vlen(), 8);
}

TEST(JitdecProgram, TableOperandIsOwnedByTheProgram) {
  _Program p;
  {
    // This vector dies at the closing brace, so the reads below cannot depend on it.
    std::vector<int64_t> pcs = {4, 9, 4};
    p.tab(_OP_switch, pcs);
  }
  _Program copy = p;
  std::span<const int64_t> vs = copy[0].vs();
  ASSERT_EQ(vs.size(), 3u);
  EXPECT_EQ(vs[0], 4);
  EXPECT_EQ(vs[1], 9);
  EXPECT_EQ(vs[2], 4);
}

TEST(JitdecProgram, NamesAndLimits) {
  for (int op : {41, 42, 64, 0, 200}) EXPECT_EQ(String(static_cast<_Op>(op)), "<invalid>") << op;
  EXPECT_EQ(String(21), "empty bytes");
  EXPECT_EQ(String(67), "unsupported type");
  EXPECT_EQ(String(_OP_check_char_0), "check_char_0");
  EXPECT_EQ(_Instr_End().op(), _OP_nil_1);

  _Program p;
  EXPECT_NO_THROW(p.tag(4095));
  try {
    p.tag(4096);
    FAIL() << "no panic";
  } catch (const base::Panic& e) {
    EXPECT_EQ(e.Value(), "type nesting too deep");
  }
  try {
    // 1 << 47 is one past the largest signed 48-bit value.
    p.int_(_OP_goto, int64_t{1} << 47);
    FAIL() << "no panic";
  } catch (const base::Panic& e) {
    EXPECT_EQ(e.Value(), "int48 out of range");
  }
  // No instruction exists at index 3.
  EXPECT_THROW(p.pin(3), std::out_of_range);
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec
