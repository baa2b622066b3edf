// libFuzzer target of the lazy tree and the generic value decoder on outside text: lazy
// stepping, one-level loading, full conversion, re-encoding and path search must answer
// without a fault; a text that loads fully re-encodes to valid JSON; the full load and the
// generic decoder accept the same texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/brisa/ast/iterator.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/generic/generic.h"
#include "lib/brisa/internal/utils/utils.h"

namespace {

using brisa::ast::Node;
using brisa::ast::NodeRef;
using brisa::ast::Parser;

// Steps through a few members of each container, reading them as scalars.
void Walk(Node* n, int depth) {
  if (depth > 8 || n == nullptr) return;
  (void)n->Int64();
  (void)n->String();
  for (int64_t i = 0; i < 4; i++) {
    NodeRef m = n->Index(i);
    if (!m || m->Check()) break;
    Walk(m.get(), depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);

  Node lazy = Parser(in).Parse().first;
  Walk(&lazy, 0);
  (void)lazy.MarshalJSON();

  Node loaded;
  (void)loaded.UnmarshalJSON(in);
  if (!loaded.Load()) {
    (void)loaded.Raw();
    (void)loaded.SortKeys(true);
  }

  Parser full(in);
  full.SetFlags(true, false, false);
  auto [tree, code] = full.Parse();
  if (code == 0) {
    (void)tree.Interface();
    base::Result<std::string> out = tree.MarshalJSON();
    if (out.ok() && !brisa::ConfigDefault().Valid(*out)) std::abort();
  }

  // The generic decoder (numbers kept as text, as the tree keeps them) agrees on acceptance,
  // apart from the nesting limits, which the two count differently.
  rtype::Any value;
  namespace generic = brisa::internal::decoder::generic;
  const generic::Outcome got =
      generic::DecodeValue(in, 0, brisa::internal::decoder::OptionUseNumber, &value);
  if (code != 7 && got.code != 7 && (code == 0) != (got.code == 0)) std::abort();
  if (code == 0 && got.code == 0 && got.pos != full.Pos()) std::abort();

  // A path from the first bytes: keys of one letter and small indexes.
  std::vector<rtype::Any> path;
  for (size_t i = 0; i < size && i < 4; i++) {
    if (data[i] < 128) {
      path.emplace_back(static_cast<long long>(data[i] % 4));
    } else {
      path.emplace_back(std::string(1, static_cast<char>('a' + data[i] % 4)));
    }
  }
  auto [found, err] = brisa::Get(in, path);
  if (!err) (void)found.Interface();
  return 0;
}
