/*
 * Runs one kernel pass over the text for a path and wraps the bytes it finds in a raw node.
 * GetByPath rewinds the parser, parserGetByPath converts the path and calls the kernel, and the
 * parser's position carries the value's end back. Codes from a failed pass become errors in
 * GetByPath, and shared_ helps decide whether a result may share the text.
 */
#include "lib/brisa/ast/search.h"

#include <vector>

#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::ast {

namespace types = internal::native::types;

const base::Error& ErrPathElement() {
  static const base::Error e = base::New("path must be either int(>=0) or string");
  return e;
}

// parser_.src stays empty here, so a node would have nothing to keep the text alive with; shared_
// being false makes GetByPath copy.
Searcher::Searcher(std::string_view text) : shared_(false) { parser_.s = text; }

Searcher::Searcher(std::shared_ptr<const std::string> text) : parser_(std::move(text)), shared_(true) {}

namespace {
// A negative long long still becomes an Index. A value that is neither a long long nor a string,
// such as a double, becomes Other for the kernel to refuse.
types::PathElem toElem(const rtype::Any& a) {
  if (const long long* i = a.As<long long>()) return types::PathElem::Index(*i);
  if (const std::string* k = a.As<std::string>()) return types::PathElem::Key(*k);
  return types::PathElem::Other(a.type() != nullptr ? static_cast<uint8_t>(a.type()->kind) : 0);
}
}  // namespace

std::pair<int64_t, uint64_t> Searcher::parserGetByPath(bool validate, std::span<const rtype::Any> path) {
  constexpr size_t kInline = 16;
  types::PathElem inlineElems[kInline];
  std::vector<types::PathElem> heap;
  types::PathElem* elems = inlineElems;
  if (path.size() > kInline) {
    heap.resize(path.size());
    elems = heap.data();
  }
  for (size_t i = 0; i < path.size(); i++) elems[i] = toElem(path[i]);
  types::Path kp{elems, static_cast<int64_t>(path.size())};
  types::TextRef ref = types::MakeTextRef(parser_.s);
  types::StateMachine* sm = validate ? types::NewStateMachine() : nullptr;
  const int64_t r = internal::native::GetByPath(&ref, &parser_.p, &kp, sm);
  // Freed before r is looked at, so both returns below leave nothing behind.
  if (sm != nullptr) types::FreeStateMachine(sm);
  if (r < 0) return {parser_.p, static_cast<uint64_t>(-r)};
  return {r, 0};
}

std::pair<Node, base::Error> Searcher::GetByPathCopy(std::span<const rtype::Any> path) {
  // The option stays set, so later GetByPath calls on this searcher copy as well.
  opts_.CopyReturn = true;
  return GetByPath(path);
}

std::pair<Node, base::Error> Searcher::GetByPath(std::span<const rtype::Any> path) {
  parser_.p = 0;
  auto [start, code] = parserGetByPath(opts_.ValidateJSON, path);
  if (code == _ERR_NOT_FOUND) return {Node(), ErrNotExist()};
  // A bad path element is the caller's error: reported, not raised.
  if (code == _ERR_UNSUPPORT_TYPE) return {Node(), ErrPathElement()};
  if (code != 0) return {Node(), parser_.syntaxError(code).AsError()};
  const std::string_view s = parser_.s;
  const int kind = start < static_cast<int64_t>(s.size()) ? switchRawType(static_cast<unsigned char>(s[start])) : V_NONE;
  if (kind == V_NONE) return {Node(), parser_.ExportError(0)};
  // The kernel left p just past the value: in {"k":"value"} the start is 5 and p is 12, which
  // gives the 7 bytes of the quoted string.
  const std::string_view value = s.substr(start, parser_.p - start);
  if (opts_.CopyReturn || !shared_) {
    auto copy = std::make_shared<std::string>(value);
    // The view must be taken before copy is moved from. Only the pointer moves, not the string, so
    // the view stays valid.
    std::string_view view(*copy);
    return {nodeFactory::newRawNode(view, std::move(copy), kind, opts_.ConcurrentRead), nullptr};
  }
  return {nodeFactory::newRawNode(value, std::const_pointer_cast<std::string>(parser_.src), kind,
                                  opts_.ConcurrentRead),
          nullptr};
}

}  // namespace brisa::ast
