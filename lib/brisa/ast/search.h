// The path searcher: finds the value at a path of keys and indexes in a JSON text with one
// kernel pass, without building a tree, and returns it as a raw node. A searcher belongs to
// one thread at a time (each search moves its position); the text is only read.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"

namespace brisa::ast {

struct SearchOptions {
  bool ValidateJSON = true;   // validate what the kernel passes over
  bool CopyReturn = false;    // the node gets its own copy of the value's text
  bool ConcurrentRead = false;  // the node carries its own read-write lock
};

// "path must be either int(>=0) or string": a path element of another kind.
const base::Error& ErrPathElement();

class Searcher {
 public:
  // Over the caller's text, which must outlive the searcher; results are always copies.
  explicit Searcher(std::string_view text);
  // Over shared text: without CopyReturn, results share it.
  explicit Searcher(std::shared_ptr<const std::string> text);

  SearchOptions& Options() { return opts_; }

  // Each element a long long (an index, at least 0) or a std::string (a key).
  std::pair<Node, base::Error> GetByPathCopy(std::span<const rtype::Any> path);
  std::pair<Node, base::Error> GetByPath(std::span<const rtype::Any> path);

 private:
  std::pair<int64_t, uint64_t> parserGetByPath(bool validate, std::span<const rtype::Any> path);

  Parser parser_;
  SearchOptions opts_;
  bool shared_;  // the text is owned by parser_'s shared source
};

}  // namespace brisa::ast
