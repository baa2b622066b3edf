// The compile options and buffer limits.
#include "lib/brisa/option/option.h"

#include <vector>

#include <gtest/gtest.h>

namespace brisa::option {
namespace {

TEST(CompileOptions, DefaultsAndEdits) {
  CompileOptions o = DefaultCompileOptions();
  EXPECT_EQ(o.MaxInlineDepth, 3);
  EXPECT_EQ(o.RecursiveDepth, 1);
  std::vector<CompileOption> opts = {[](CompileOptions& c) { c.MaxInlineDepth = 5; },
                                     [](CompileOptions& c) { c.RecursiveDepth = c.MaxInlineDepth; }};
  // The edits run in list order on one record, so the second reads the 5 that the first has just
  // stored. Run the other way round, they would leave RecursiveDepth at 3.
  for (const CompileOption& f : opts) f(o);
  EXPECT_EQ(o.MaxInlineDepth, 5);
  EXPECT_EQ(o.RecursiveDepth, 5);
}

}  // namespace
}  // namespace brisa::option
