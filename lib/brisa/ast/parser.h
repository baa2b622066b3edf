// The lazy parser: turns JSON text into nodes over the codec's scanning kernels, building an
// array or object only as deep as its flags ask. A parser belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"
#include "lib/brisa/ast/buffer.h"
#include "lib/brisa/ast/error.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::ast {

// The node kind of a value, from its first byte (V_NONE when it starts no value).
int switchRawType(unsigned char c);

class Parser {
 public:
  Parser() = default;
  // A parser over its own copy of text, at position 0 with every flag off.
  explicit Parser(std::string_view text);
  // A parser over shared text.
  explicit Parser(std::shared_ptr<const std::string> text);
  // A parser over view, a part of the shared text owner.
  Parser(std::string_view view, std::shared_ptr<const std::string> owner);

  // Parses one value at the position; the node and 0, or the zero node and a code.
  std::pair<Node, uint64_t> Parse();

  int64_t Pos() const { return p; }
  std::string_view Text() const { return s; }
  void SetFlags(bool noLazyFlag, bool loadOnceFlag, bool skipValueFlag) {
    noLazy = noLazyFlag, loadOnce = loadOnceFlag, skipValue = skipValueFlag;
  }

  SyntaxError syntaxError(uint64_t code) const;
  // ErrNotExist for code 33, else an error whose text is the quoted description.
  base::Error ExportError(uint64_t code) const;
  // A new error node for the syntax error of code at the position.
  Node errorNode(uint64_t code) const;

  // Before a member of a container: 0 when a member follows, -1 when the closing bracket came
  // (and was consumed), else a code.
  int64_t openMember(char close);
  // After a member: 0 after a comma, -1 after the closing bracket, else a code.
  int64_t afterMember(char close);

 private:
  friend class Node;
  friend class Searcher;

  internal::native::types::JsonState decodeValue();
  std::pair<int64_t, uint64_t> skipFast();
  int64_t lspace(int64_t at) const;
  uint64_t delim();
  // Members into list, continuing after those it holds; 0 or a code.
  uint64_t decodeArray(linkedNodes* list);
  uint64_t decodeObject(linkedPairs* list);
  std::pair<Node, uint64_t> decodeString(int64_t iv, int64_t ep);
  // The next member: parsed, or kept raw under skipValue.
  std::pair<Node, uint64_t> member();
  // The key of the next member (before its colon) and 0, or a code.
  std::pair<std::string, uint64_t> key();
  // A node over s[from, to) sharing the parser's text.
  Node textNode(int64_t tag, int64_t from, int64_t to) const;

  int64_t p = 0;
  std::string_view s;
  std::shared_ptr<const std::string> src;
  bool noLazy = false;
  bool loadOnce = false;
  bool skipValue = false;
};

// Returns -1 when only blanks follow off.
int64_t skipBlank(std::string_view s, int64_t off);

// The node kinds, parse stacks and factory that the parser and the node share.
// A syntax error met while stepping stays: later steps report it again instead of reading on
// from the byte that failed (which would take "[1 2]" for "[1,2]").
struct parseArrayStack {
  Parser parser;
  linkedNodes v;
  uint64_t stepError = 0;
};
struct parseObjectStack {
  Parser parser;
  linkedPairs v;
  uint64_t stepError = 0;
};

struct nodeFactory {
  static Node make(int64_t t, uint64_t l, void* p, std::shared_ptr<void> own);
  static Node newRawNode(std::string_view text, std::shared_ptr<void> own, int kind, bool lock);
  static Node newArray(std::shared_ptr<linkedNodes> list);
  static Node newObject(std::shared_ptr<linkedPairs> list);
  static Node newLazyArray(const Parser& parser);
  static Node newLazyObject(const Parser& parser);
  static Node emptyContainer(int kind) { return make(kind, 0, nullptr, nullptr); }
};

}  // namespace brisa::ast
