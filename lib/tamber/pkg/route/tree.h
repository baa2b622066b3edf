// Route trees: one radix tree of path fragments per method, with static,
// parameter (":name", one segment) and catch-all ("*name", the rest) nodes.
// Trees are built before serving and read without locks afterwards; a lookup
// writes only the parameter list it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tamber/pkg/app/handler.h"
#include "lib/tamber/pkg/route/param/param.h"

namespace tamber::pkg::route {

enum kind : uint8_t { skind = 0, pkind = 1, akind = 2 };
inline constexpr char paramLabel = ':';
inline constexpr char anyLabel = '*';

struct node {
  kind kind_ = skind;
  char label = 0;
  std::string prefix;
  node* parent = nullptr;
  std::vector<std::unique_ptr<node>> children;
  std::string ppath;
  std::vector<std::string> pnames;
  app::HandlersChain handlers;
  std::unique_ptr<node> paramChild;
  std::unique_ptr<node> anyChild;

  node* findChild(char l) const;
  node* findChildWithLabel(char l) const;
  // The path with its letters corrected to the registered ones; found or not.
  std::pair<std::string, bool> findCaseInsensitivePath(std::string_view path,
                                                       bool fixTrailingSlash) const;

 private:
  bool findCaseInsensitivePathRec(std::string_view path, std::string& ciPath,
                                  bool fixTrailingSlash) const;
};

struct nodeValue {
  // The matched route's chain, owned by the tree; null when nothing matched.
  const app::HandlersChain* handlers = nullptr;
  bool tsr = false;
  std::string_view fullPath;
};

class router {
 public:
  explicit router(std::string method) : method(std::move(method)), root(std::make_unique<node>()) {}
  // Validates and inserts a route; programming errors raise a fatal error.
  void addRoute(std::string_view path, const app::HandlersChain& h);
  // Finds the chain for path, filling params (capacity prepared by the caller).
  nodeValue find(std::string_view path, param::Params* params, bool unescape) const;

  std::string method;
  std::unique_ptr<node> root;

 private:
  void insert(std::string_view path, const app::HandlersChain& h, kind t, std::string_view ppath,
              const std::vector<std::string>& pnames);
};

class MethodTrees : public std::vector<std::unique_ptr<router>> {
 public:
  router* get(std::string_view method) const {
    for (const auto& r : *this) {
      if (r->method == method) return r.get();
    }
    return nullptr;
  }
};

// The number of ':' and '*' bytes in path.
uint16_t countParams(std::string_view path);
// Raises a fatal error for an invalid route path.
void checkPathValid(std::string_view path);

}  // namespace tamber::pkg::route
