// libFuzzer target of the tag-expression language: the input is a validation tag value. It is
// cut into named expressions, each expression is parsed and, when it parses, evaluated against
// a small record with every field as the current field. Any input must end in values or
// errors, never a fault, an access outside the input, deep recursion or unbounded memory.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rtype/record.h"
#include "lib/tamber/internal/tagexpr/expr.h"
#include "lib/tamber/internal/tagexpr/tag_parser.h"
#include "lib/tamber/internal/tagexpr/tagexpr.h"

namespace tagexpr_fuzz {

struct Leaf {
  int64_t N = 7;
};
RTYPE_RECORD(Leaf, RTYPE_FIELD(N, ""));

struct Target {
  std::string S = "h\xc3\xa9llo";
  int64_t I = -3;
  double F = 2.5;
  bool B = true;
  std::vector<int64_t> L{1, 2, 3};
  std::map<std::string, int64_t> M{{"k", 1}};
  std::unique_ptr<Leaf> P = std::make_unique<Leaf>();
  std::unique_ptr<Leaf> Nil;
  rtype::Any A = rtype::Any(std::string("any"));
};
RTYPE_RECORD(Target, RTYPE_FIELD(S, ""), RTYPE_FIELD(I, ""), RTYPE_FIELD(F, ""),
             RTYPE_FIELD(B, ""), RTYPE_FIELD(L, ""), RTYPE_FIELD(M, ""), RTYPE_FIELD(P, ""),
             RTYPE_FIELD(Nil, ""), RTYPE_FIELD(A, ""));

}  // namespace tagexpr_fuzz

namespace te = tamber::internal::tagexpr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tagexpr_fuzz::Target* target = new tagexpr_fuzz::Target();
  static te::VM* vm = new te::VM("vd");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = te::parseTag(text);
  std::vector<std::string> exprs;
  if (table.ok()) {
    for (const auto& entry : *table) exprs.push_back(entry.second);
  }
  exprs.emplace_back(text);  // the whole input as one expression too
  auto view = vm->Run(target);
  if (!view.ok()) __builtin_trap();
  static const char* const kFields[] = {"S", "I", "F", "B", "L", "M", "P", "Nil", "A", "P.N", ""};
  for (const std::string& e : exprs) {
    auto parsed = te::Expr::parseExpr(e);
    if (!parsed.ok()) continue;
    for (const char* field : kFields) {
      te::Value v = (*parsed)->run(field, view->get());
      (void)te::FakeBool(v);
      (void)te::DefaultText(v);
    }
  }
  return 0;
}
