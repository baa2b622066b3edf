/*
 * Exercises route registration and lookup, path joining and the engine's group calls. Most routes
 * are registered with a handler that stores a number, and the lookup helper runs the first handler
 * of the chain it finds and reads that number back, so a test can tell which route won. Refused
 * registrations arrive as a base::Panic, whose text is compared with the expected wording. Each
 * test builds its own router, group or engine, so no routes carry over.
 */
#include "lib/tamber/pkg/route/tree.h"

#include <gtest/gtest.h>

#include "lib/base/panic.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/route/engine.h"
#include "lib/tamber/pkg/route/routergroup.h"

namespace tamber::pkg::route {
namespace {

// The number is stored as an int and lookup casts it back with any_cast<int>, so both sides must
// keep the same type.
app::HandlersChain chain(int id) {
  return {app::HandlerFunc([id](const base::Context&, app::RequestContext& c) { c.Set("id", id); })};
}

// A call that returns normally yields the empty text, so comparing with a non-empty message also
// fails when nothing was raised. Exceptions other than base::Panic pass through to the test
// framework.
std::string treePanicText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const base::Panic& p) {
    return p.what();
  }
  return "";
}

struct Found {
  int id = 0;  // 0: no chain
  bool tsr = false;
  std::string fullPath;
  std::vector<std::pair<std::string, std::string>> params;
};

Found lookup(const router& r, std::string_view path, bool unescape = false) {
  param::Params ps;
  ps.reserve(8);
  nodeValue v = r.find(path, &ps, unescape);
  Found f;
  f.tsr = v.tsr;
  f.fullPath = std::string(v.fullPath);
  // Parameters are copied only when a chain was found; after a miss params stays empty, whatever
  // the search left in ps.
  if (v.handlers != nullptr && !v.handlers->empty()) {
    app::RequestContext ctx;
    (*v.handlers)[0](base::Background(), ctx);
    f.id = std::any_cast<int>(ctx.Get("id").first);
    for (const auto& p : ps) f.params.emplace_back(p.Key, p.Value);
  }
  return f;
}

TEST(RouteTree, PriorityBacktrackingAndParams) {
  router r("GET");
  r.addRoute("/users/new", chain(1));
  // This route and the next have differently named parameters in the same position. The name
  // reported belongs to the route that matched: "/users/other" gives id, "/users/5/posts" gives
  // name.
  r.addRoute("/users/:id", chain(2));
  r.addRoute("/users/:name/posts", chain(3));
  r.addRoute("/src/*filepath", chain(4));
  r.addRoute("/a/:x/c", chain(5));
  // Shares its second segment with what :x can match. For "/a/b/c" the literal b leads only to d,
  // so the search has to go back and take :x = "b".
  r.addRoute("/a/b/d", chain(6));
  r.addRoute("/health", chain(7));
  r.addRoute("/dir/", chain(8));
  r.addRoute("/q/:v", chain(9));

  using P = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string path;
    int id;
    P params;
    std::string fullPath;
  } cases[] = {
      {"/users/new", 1, {}, "/users/new"},
      {"/users/other", 2, {{"id", "other"}}, "/users/:id"},
      {"/users/5/posts", 3, {{"name", "5"}}, "/users/:name/posts"},
      {"/src/a/b.txt", 4, {{"filepath", "a/b.txt"}}, "/src/*filepath"},
      {"/src/", 4, {{"filepath", ""}}, "/src/*filepath"},
      {"/a/b/c", 5, {{"x", "b"}}, "/a/:x/c"},
      {"/a/b/d", 6, {}, "/a/b/d"},
      {"/health", 7, {}, "/health"},
      {"/q/a%20b", 9, {{"v", "a%20b"}}, "/q/:v"},
  };
  for (const Case& c : cases) {
    Found f = lookup(r, c.path);
    EXPECT_EQ(f.id, c.id) << c.path;
    EXPECT_EQ(f.params, c.params) << c.path;
    EXPECT_EQ(f.fullPath, c.fullPath) << c.path;
  }
  // The table looks the same path up without unescaping and keeps "a%20b"; with unescaping on, the
  // value becomes "a b".
  EXPECT_EQ(lookup(r, "/q/a%20b", true).params, (P{{"v", "a b"}}));
}

TEST(RouteTree, TrailingSlashRecommendation) {
  router r("GET");
  r.addRoute("/health", chain(1));
  r.addRoute("/dir/", chain(2));
  r.addRoute("/src/*filepath", chain(3));
  // Each path differs from a registered one by a single final slash: one too many for "/health/",
  // one missing for the other two. No chain is returned, only the recommendation.
  for (std::string p : {"/health/", "/dir", "/src"}) {
    Found f = lookup(r, p);
    EXPECT_EQ(f.id, 0) << p;
    EXPECT_TRUE(f.tsr) << p;
  }
  Found f = lookup(r, "/nothing");
  EXPECT_EQ(f.id, 0);
  EXPECT_FALSE(f.tsr);
}

TEST(RouteTree, CaseInsensitiveLookup) {
  router r("GET");
  r.addRoute("/users/new", chain(1));
  r.addRoute("/items/:id", chain(2));
  EXPECT_EQ(r.root->findCaseInsensitivePath("/USERS/NEW", false),
            std::make_pair(std::string("/users/new"), true));
  // With true as second argument the surplus final slash is dropped as well as the case corrected.
  EXPECT_EQ(r.root->findCaseInsensitivePath("/Users/New/", true),
            std::make_pair(std::string("/users/new"), true));
  // Only the literal part takes the registered spelling; the parameter value "AbC" keeps its case.
  EXPECT_EQ(r.root->findCaseInsensitivePath("/ITEMS/AbC", false),
            std::make_pair(std::string("/items/AbC"), true));
  EXPECT_FALSE(r.root->findCaseInsensitivePath("/other", true).second);
}

TEST(RouteTree, RegistrationRefusals) {
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {"", "empty path"},
      {"x", "path must begin with '/'"},
      {"/files/*", "wildcards must be named with a non-empty name in path '/files/*'"},
      {"/a/:/b", "wildcards must be named with a non-empty name in path '/a/:/b'"},
      {"/x/a*b", " no / before wildcards in path /x/a*b"},
      {"/x/*a/b", "catch-all routes are only allowed at the end of the path in path '/x/*a/b'"},
      {"/x/:a:b", "only one wildcard per path segment is allowed, find multi in path '/x/:a:b'"},
  };
  for (const Case& c : cases) {
    // A fresh router for each case keeps a refused registration from influencing the next one.
    router r("GET");
    EXPECT_EQ(treePanicText([&] { r.addRoute(c.path, chain(1)); }), c.text) << c.path;
  }
  router r("GET");
  r.addRoute("/a/:x", chain(1));
  // Renaming the parameter does not make a new route: "/a/:y" matches the same paths as "/a/:x"
  // and counts as a duplicate.
  EXPECT_EQ(treePanicText([&] { r.addRoute("/a/:y", chain(2)); }),
            "handlers are already registered for path '/a/:y'");
  r.addRoute("/a/*y", chain(3));  // a catch-all beside the parameter is fine
  EXPECT_EQ(lookup(r, "/a/v").id, 1);
  EXPECT_EQ(treePanicText([&] { r.addRoute("/b", {}); }), "Adding route without handler function: /b");
  EXPECT_EQ(countParams("/u/:a/*b"), 2);
}

TEST(RouterGroup, JoinPathsAndHandlerLimit) {
  EXPECT_EQ(joinPaths("/", "/health"), "/health");
  EXPECT_EQ(joinPaths("/api", "users/"), "/api/users/");
  // Dot segments are resolved after joining, so ".." removes "api". A final slash survives only if
  // the joined text ends in one, as "users/" does and "c/." does not.
  EXPECT_EQ(joinPaths("/api/", "../beta"), "/beta");
  EXPECT_EQ(joinPaths("/a", "b//c/."), "/a/b/c");
  EXPECT_EQ(joinPaths("/a/x/", ""), "/a/x/");

  RouterGroup g;
  // With 60 handlers in the group, two more give 62 and are accepted, while three more give 63 and
  // are refused.
  for (int i = 0; i < 60; i++) g.Handlers.push_back(chain(i)[0]);
  EXPECT_EQ(g.combineHandlers({chain(1)[0], chain(2)[0]}).size(), 62u);
  EXPECT_EQ(treePanicText([&] { g.combineHandlers({chain(1)[0], chain(2)[0], chain(3)[0]}); }),
            "too many handlers");
}

}  // namespace
}  // namespace tamber::pkg::route


namespace tamber::pkg::route {
namespace {

TEST(RouterGroup, RegistrationThroughTheEngine) {
  auto opts = common::config::NewOptions({{[](common::config::Options* o) {
    o->DisablePrintRoute = true;
  }}});
  Engine e(opts);
  app::HandlerFunc h = chain(1)[0];
  EXPECT_EQ(&e.GET("/health", {h}), static_cast<IRoutes*>(&e));  // the root group returns the engine
  auto g = e.Group("/alpha");
  EXPECT_EQ(g->BasePath(), "/alpha");
  auto gx = g->Group("x/");
  EXPECT_EQ(gx->BasePath(), "/alpha/x/");
  // An empty relative path registers the group's own base path, "/alpha/x/", which the last check
  // of this test finds in the POST tree. Unlike the root group, a nested group returns itself.
  EXPECT_EQ(&gx->POST("", {h}), static_cast<IRoutes*>(gx.get()));
  // Method names must be upper-case letters: lower case and the hyphen are refused, while the less
  // common PROPFIND passes.
  EXPECT_EQ(treePanicText([&] { e.Handle("get", "/m", {h}); }), "http method get is not valid");
  EXPECT_EQ(treePanicText([&] { e.Handle("M-SEARCH", "/m", {h}); }), "http method M-SEARCH is not valid");
  e.Handle("PROPFIND", "/m", {h});
  e.Any("/any", {h});
  EXPECT_EQ(treePanicText([&] { e.Any("/any", {h}); }), "handlers are already registered for path '/any'");
  EXPECT_EQ(treePanicText([&] { e.StaticFile("/f/:x", "/etc/hostname"); }),
            "URL parameters can not be used when serving a static file");
  EXPECT_EQ(treePanicText([&] { e.Static("/s/*x", "/tmp"); }),
            "URL parameters can not be used when serving a static folder");
  EXPECT_EQ(treePanicText([&] { e.addRoute("GET", "nohead", {h}); }), "path must begin with '/'");
  e.GET("/u/:a/:b", {h});
  // The largest parameter count among the routes so far, here from "/u/:a/:b".
  EXPECT_EQ(e.maxParams(), 2);

  size_t anyCount = 0;
  // The comparison adds 1 for each match, so the sum is the number of methods that Any registered
  // for the path.
  for (const RouteInfo& r : e.Routes()) anyCount += r.Path == "/any";
  EXPECT_EQ(anyCount, 9u);
  EXPECT_NE(e.trees().get("PROPFIND"), nullptr);
  param::Params ps;
  EXPECT_NE(e.trees().get("POST")->find("/alpha/x/", &ps, false).handlers, nullptr);
}

}  // namespace
}  // namespace tamber::pkg::route
