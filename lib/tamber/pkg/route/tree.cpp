/*
 * Builds a radix tree of route fragments and looks request paths up in it. addRoute checks a path,
 * cuts it at its wildcards and hands the growing prefixes to insert, which splits or extends nodes
 * so that each wildcard gets a node of its own. find walks down from the root, trying static text,
 * then a parameter, then a catch-all, and climbs back through the parent pointers when a branch
 * fails, so insert must keep those right. The case-insensitive search is a separate recursive walk
 * that rebuilds the path in its registered spelling.
 */
#include "lib/tamber/pkg/route/tree.h"

#include <algorithm>
#include <cctype>

#include "lib/base/panic.h"
#include "lib/base/url_escape.h"
#include "lib/tamber/pkg/common/utils/utils.h"

namespace tamber::pkg::route {

namespace {

[[noreturn]] void fatal(std::string text) { base::ThrowPanic(std::move(text)); }

char lowerByte(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (lowerByte(a[i]) != lowerByte(b[i])) return false;
  }
  return true;
}

// Decodes a query component ('+' is a blank); false on a bad escape.
bool queryUnescape(std::string_view s, std::string& out) {
  base::Result<std::string> r = base::QueryUnescape(s);
  if (!r.ok()) return false;
  out = std::move(*r);
  return true;
}

// With unescape, "a%20b" and "a+b" both become "a b". A value that does not decode is kept as raw
// text and does not fail the lookup; one with neither mark skips the decoder.
void storeValue(param::Params* ps, size_t index, std::string_view raw, bool unescape) {
  if (ps->size() <= index) ps->resize(index + 1);
  std::string& v = (*ps)[index].Value;
  if (unescape && raw.find_first_of("%+") != std::string_view::npos) {
    std::string dec;
    if (queryUnescape(raw, dec)) {
      v = std::move(dec);
      return;
    }
  }
  v.assign(raw);
}

}  // namespace

uint16_t countParams(std::string_view path) {
  size_t n = std::count(path.begin(), path.end(), ':') + std::count(path.begin(), path.end(), '*');
  // Saturates, since the cast alone would turn 65536 marks into 0.
  return n > 0xffff ? 0xffff : static_cast<uint16_t>(n);
}

void checkPathValid(std::string_view path) {
  if (path.empty()) fatal("empty path");
  if (path[0] != '/') fatal("path must begin with '/'");
  const std::string p(path);
  for (size_t i = 0; i < path.size(); i++) {
    if (path[i] == ':') {
      if (i + 1 == path.size() || path[i + 1] == '/') {
        fatal("wildcards must be named with a non-empty name in path '" + p + "'");
      }
      for (size_t j = i + 1; j < path.size() && path[j] != '/'; j++) {
        if (path[j] == ':' || path[j] == '*') {
          fatal("only one wildcard per path segment is allowed, find multi in path '" + p + "'");
        }
      }
    } else if (path[i] == '*') {
      if (i + 1 == path.size()) {
        fatal("wildcards must be named with a non-empty name in path '" + p + "'");
      }
      if (i > 0 && path[i - 1] != '/') fatal(" no / before wildcards in path " + p);
      if (path.find('/', i + 1) != std::string_view::npos) {
        fatal("catch-all routes are only allowed at the end of the path in path '" + p + "'");
      }
    }
  }
}

node* node::findChild(char l) const {
  // insert descends into a child with the same first byte and adds no second one, so at most one
  // can match.
  for (const auto& c : children) {
    if (c->label == l) return c.get();
  }
  return nullptr;
}

// For insert, where ':' and '*' stand for the wildcard slots. find uses findChild, so a ':' in a
// request path is an ordinary byte there.
node* node::findChildWithLabel(char l) const {
  if (node* c = findChild(l)) return c;
  if (l == paramLabel) return paramChild.get();
  if (l == anyLabel) return anyChild.get();
  return nullptr;
}

void router::addRoute(std::string_view path, const app::HandlersChain& h) {
  checkPathValid(path);
  // An empty chain marks a node that ends no route, so a route without handlers would look like a
  // mere branching point.
  if (h.empty()) fatal("Adding route without handler function: " + std::string(path));
  const std::string ppath(path);
  std::vector<std::string> pnames;
  std::string p(path);
  for (size_t i = 0, l = p.size(); i < l; i++) {
    if (p[i] == paramLabel) {
      size_t j = i + 1;
      // Ends the static text before the wildcard, so that ':' starts a node of its own and lands
      // in paramChild, not inside a static prefix.
      insert(std::string_view(p).substr(0, i), {}, skind, "", {});
      for (; i < l && p[i] != '/'; i++) {
      }
      pnames.push_back(p.substr(j, i - j));
      // Drops the name and keeps the bare ':'. "/u/:id/x" becomes "/u/:/x" with "id" in pnames, so
      // "/u/:id/x" and "/u/:name/y" share one parameter node while each route keeps its own names.
      // The index and length must then be reset to fit the shorter string.
      p = p.substr(0, j) + p.substr(i);
      i = j;
      l = p.size();
      if (i == l) {
        insert(std::string_view(p).substr(0, i), h, pkind, ppath, pnames);
        return;
      }
      insert(std::string_view(p).substr(0, i), {}, pkind, "", pnames);
    } else if (p[i] == anyLabel) {
      insert(std::string_view(p).substr(0, i), {}, skind, "", {});
      pnames.push_back(p.substr(i + 1));
      insert(std::string_view(p).substr(0, i + 1), h, akind, ppath, pnames);
      return;
    }
  }
  insert(p, h, skind, ppath, pnames);
}

// Descends by the longest common prefix of the remaining text and the node. An empty h only makes
// sure that a node boundary exists; it never removes a route already stored.
void router::insert(std::string_view path, const app::HandlersChain& h, kind t,
                    std::string_view ppath, const std::vector<std::string>& pnames) {
  node* cn = root.get();
  if (cn == nullptr) fatal("tamber: invalid node");
  std::string_view search = path;
  for (;;) {
    const size_t searchLen = search.size();
    const size_t prefixLen = cn->prefix.size();
    const size_t max = std::min(prefixLen, searchLen);
    size_t lcp = 0;
    while (lcp < max && search[lcp] == cn->prefix[lcp]) lcp++;
    if (lcp == 0) {
      // the empty root
      cn->label = search.empty() ? 0 : search[0];
      cn->prefix.assign(search);
      if (!h.empty()) {
        cn->kind_ = t;
        cn->handlers = h;
        cn->ppath.assign(ppath);
        cn->pnames = pnames;
      }
    } else if (lcp < prefixLen) {
      // Splits the node. With "/users" stored and "/uploads" inserted, lcp is 2: this node shrinks
      // to "/u", the new one takes "sers" with the old route and children, and "ploads" is added
      // beside it. Wildcard prefixes are one byte long, so only static nodes are split.
      auto n = std::make_unique<node>();
      n->kind_ = cn->kind_;
      n->prefix = cn->prefix.substr(lcp);
      n->label = n->prefix[0];
      n->parent = cn;
      n->children = std::move(cn->children);
      n->handlers = std::move(cn->handlers);
      n->ppath = std::move(cn->ppath);
      n->pnames = std::move(cn->pnames);
      n->paramChild = std::move(cn->paramChild);
      n->anyChild = std::move(cn->anyChild);
      // The moved children still point at cn. Left so, a climb in find would jump past the new
      // node and give back too few path bytes.
      for (auto& c : n->children) c->parent = n.get();
      if (n->paramChild) n->paramChild->parent = n.get();
      if (n->anyChild) n->anyChild->parent = n.get();
      cn->kind_ = skind;
      cn->prefix.resize(lcp);
      cn->label = cn->prefix[0];
      cn->children.clear();
      cn->handlers.clear();
      cn->ppath.clear();
      cn->pnames.clear();
      cn->children.push_back(std::move(n));
      if (lcp == searchLen) {
        cn->kind_ = t;
        cn->handlers = h;
        cn->ppath.assign(ppath);
        cn->pnames = pnames;
      } else {
        auto c = std::make_unique<node>();
        c->kind_ = t;
        c->prefix.assign(search.substr(lcp));
        c->label = c->prefix[0];
        c->parent = cn;
        c->handlers = h;
        c->ppath.assign(ppath);
        c->pnames = pnames;
        cn->children.push_back(std::move(c));
      }
    } else if (lcp < searchLen) {
      search = search.substr(lcp);
      if (node* c = cn->findChildWithLabel(search[0])) {
        cn = c;
        continue;
      }
      auto c = std::make_unique<node>();
      c->kind_ = t;
      c->prefix.assign(search);
      c->label = c->prefix[0];
      c->parent = cn;
      c->handlers = h;
      c->ppath.assign(ppath);
      c->pnames = pnames;
      switch (t) {
        case skind: cn->children.push_back(std::move(c)); break;
        case pkind: cn->paramChild = std::move(c); break;
        case akind: cn->anyChild = std::move(c); break;
      }
    } else {
      // "/u/:id" and "/u/:name" both reduce to "/u/:" and clash here, while a route may still be
      // put on a former branching point.
      if (!cn->handlers.empty() && !h.empty()) {
        fatal("handlers are already registered for path '" + std::string(ppath) + "'");
      }
      if (!h.empty()) {
        cn->handlers = h;
        cn->ppath.assign(ppath);
        cn->pnames = pnames;
      }
    }
    return;
  }
}

// The handlers pointer and the fullPath view refer to storage in the node, so they hold only while
// the tree is unchanged. tsr may have been set on a branch given up later, so it can accompany a
// match.
nodeValue router::find(std::string_view path, param::Params* params, bool unescape) const {
  nodeValue res;
  const node* cn = root.get();
  std::string_view search = path;
  size_t searchIndex = 0;
  size_t paramIndex = 0;
  // Raw path bytes consumed by each parameter node on the way, for backtracking.
  constexpr size_t kInline = 32;
  size_t rawInline[kInline];
  std::vector<size_t> rawMore;
  auto setRaw = [&](size_t i, size_t n) {
    if (i < kInline) {
      rawInline[i] = n;
    } else {
      if (rawMore.size() <= i - kInline) rawMore.resize(i - kInline + 1);
      rawMore[i - kInline] = n;
    }
  };
  auto getRaw = [&](size_t i) { return i < kInline ? rawInline[i] : rawMore[i - kInline]; };
  params->clear();

  enum step { kStatic, kParam, kAny, kStop };
  // Moves to the parent and names the next kind to try there.
  auto backtrack = [&](bool fromStatic) -> step {
    const node* previous = cn;
    cn = previous->parent;
    if (cn == nullptr) return kStop;
    // After a static child comes the parameter, after a parameter the catch-all. Static children
    // are not retried, as no other one shares the first byte.
    step next = previous->kind_ == skind ? kParam : previous->kind_ == pkind ? kAny : kStop;
    // A static prefix that did not match consumed nothing, so there is nothing to give back in
    // that case.
    if (!fromStatic) {
      if (previous->kind_ == skind) {
        searchIndex -= previous->prefix.size();
      } else {
        paramIndex--;
        // Goes back by the raw length, since the stored value may be decoded: "%41" takes three
        // path bytes but is kept as "A".
        searchIndex -= getRaw(paramIndex);
        params->resize(paramIndex);
      }
      search = path.substr(searchIndex);
    }
    return next;
  };

  step st = kStatic;
  while (st != kStop) {
    if (st == kStatic) {
      if (cn->kind_ == skind) {
        const std::string& pre = cn->prefix;
        if (search.size() >= pre.size() && search.compare(0, pre.size(), pre) == 0) {
          search.remove_prefix(pre.size());
          searchIndex += pre.size();
        } else {
          if (pre.size() == search.size() + 1 && pre.back() == '/' &&
              pre.compare(0, search.size(), search) == 0 &&
              (!cn->handlers.empty() || cn->anyChild)) {
            // "/users" was asked for and "/users/" is registered: the search is the prefix without
            // its last slash.
            res.tsr = true;
          }
          st = backtrack(true);
          if (st == kStop) {
            if (cn == nullptr) return res;  // nothing else on the decision path
            break;
          }
          continue;
        }
      }
      if (search.empty() && !cn->handlers.empty()) {
        res.handlers = &cn->handlers;
        break;
      }
      if (!search.empty()) {
        // The reverse case: "/users/" was asked for, "/users" is registered, and just the slash is
        // left.
        if (search == "/" && !cn->handlers.empty()) res.tsr = true;
        if (node* child = cn->findChild(search[0])) {
          cn = child;
          continue;
        }
      } else if (node* cd = cn->findChild('/'); cd && (!cd->handlers.empty() || cd->anyChild)) {
        res.tsr = true;
      }
      st = kParam;
    }
    if (st == kParam) {
      if (!search.empty() && cn->paramChild) {
        cn = cn->paramChild.get();
        size_t i = search.find('/');
        if (i == std::string_view::npos) i = search.size();
        // Only the value is stored now; its name depends on which route the walk ends at.
        storeValue(params, paramIndex, search.substr(0, i), unescape);
        setRaw(paramIndex, i);
        paramIndex++;
        search.remove_prefix(i);
        searchIndex += i;
        if (search.empty()) {
          if (node* cd = cn->findChild('/'); cd && (!cd->handlers.empty() || cd->anyChild)) {
            res.tsr = true;
          }
        }
        st = kStatic;
        continue;
      }
      st = kAny;
    }
    if (st == kAny) {
      if (cn->anyChild) {
        cn = cn->anyChild.get();
        size_t index = cn->pnames.empty() ? paramIndex : cn->pnames.size() - 1;
        if (params->size() < paramIndex + 1) params->resize(paramIndex + 1);
        storeValue(params, index, search, unescape);
        setRaw(paramIndex, search.size());
        paramIndex++;
        searchIndex += search.size();
        search = {};
        res.handlers = &cn->handlers;
        break;
      }
      st = backtrack(false);
    }
  }
  if (cn != nullptr) {
    res.fullPath = cn->ppath;
    for (size_t i = 0; i < cn->pnames.size(); i++) {
      if (params->size() <= i) params->resize(i + 1);
      (*params)[i].Key = cn->pnames[i];
    }
  }
  return res;
}

std::pair<std::string, bool> node::findCaseInsensitivePath(std::string_view path,
                                                           bool fixTrailingSlash) const {
  std::string ciPath;
  ciPath.reserve(path.size() + 1);
  bool found = findCaseInsensitivePathRec(path, ciPath, fixTrailingSlash);
  return {found ? ciPath : std::string(), found};
}

bool node::findCaseInsensitivePathRec(std::string_view path, std::string& ciPath,
                                      bool fix) const {
  const size_t mark = ciPath.size();
  auto fail = [&] {
    // The whole recursion shares ciPath, so a failed branch must cut it back to its length on
    // entry before a sibling is tried.
    ciPath.resize(mark);
    return false;
  };
  if (label == paramLabel) {
    size_t end = 0;
    while (end < path.size() && path[end] != '/') end++;
    ciPath.append(path.substr(0, end));
    if (end < path.size()) {
      if (!children.empty()) {
        path.remove_prefix(end);
      } else {
        if (fix && path.size() == end + 1) return true;
        return fail();
      }
    } else {
      if (!handlers.empty()) return true;
      if (fix && children.size() == 1 && children[0]->prefix == "/" &&
          !children[0]->handlers.empty()) {
        ciPath.push_back('/');
        return true;
      }
      return fail();
    }
  } else if (label == anyLabel) {
    ciPath.append(path);
    return true;
  } else if (path.size() >= prefix.size() && equalFold(path.substr(0, prefix.size()), prefix)) {
    path.remove_prefix(prefix.size());
    // Takes the registered letters, not the request's: "/USERS" against "/users" yields "/users".
    ciPath.append(prefix);
    if (path.empty()) {
      if (!handlers.empty()) return true;
      if (fix) {
        if (node* c = findChild('/')) {
          if (c->prefix == "/" && !c->handlers.empty()) {
            ciPath.push_back('/');
            return true;
          }
        }
      }
      return fail();
    }
  } else if (fix) {
    if (path == "/") return true;
    if (path.size() + 1 == prefix.size() && prefix.back() == '/' &&
        equalFold(path, std::string_view(prefix).substr(0, path.size())) && !handlers.empty()) {
      // "/USERS" with "/users/" registered: the whole prefix is appended, which supplies the slash
      // too.
      ciPath.append(prefix);
      return true;
    }
  }
  if (path.empty()) return fail();
  for (const auto& c : children) {
    // Labels are compared without case, so for "/ABC" both "/About" and "/abc" are candidates, and
    // the second is tried when the first fails.
    if (lowerByte(c->label) == lowerByte(path[0]) &&
        c->findCaseInsensitivePathRec(path, ciPath, fix)) {
      return true;
    }
  }
  if (paramChild && paramChild->findCaseInsensitivePathRec(path, ciPath, fix)) return true;
  if (anyChild && anyChild->findCaseInsensitivePathRec(path, ciPath, fix)) return true;
  // No child took the last slash: "/USERS/" with "/users" registered gives "/users", the slash
  // being dropped.
  if (fix && path == "/" && !handlers.empty()) return true;
  return fail();
}

}  // namespace tamber::pkg::route
