#include "lib/tamber/pkg/route/routergroup.h"

#include <vector>

#include "lib/base/panic.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/route/engine.h"

namespace tamber::pkg::route {

namespace {

// The method-name rule "^[A-Z]+$": one or more ASCII capitals, nothing else.
bool upperLetterReg(std::string_view method) {
  if (method.empty()) return false;
  for (char ch : method) {
    if (ch < 'A' || ch > 'Z') return false;
  }
  return true;
}

char lastChar(std::string_view s) {
  if (s.empty()) base::ThrowPanic("The length of the string can't be 0");
  return s.back();
}

const char* const anyMethods[] = {"GET", "POST", "PUT", "PATCH", "HEAD",
                                  "OPTIONS", "DELETE", "CONNECT", "TRACE"};

}  // namespace

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') i++;
    size_t j = i;
    while (j < p.size() && p[j] != '/') j++;
    std::string_view seg = p.substr(i, j - i);
    i = j;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPaths(std::string_view absolutePath, std::string_view relativePath) {
  if (relativePath.empty()) return std::string(absolutePath);
  std::string joined(absolutePath);
  joined.push_back('/');
  joined.append(relativePath);
  std::string finalPath = cleanPath(joined);
  if (lastChar(relativePath) == '/' && lastChar(finalPath) != '/') finalPath.push_back('/');
  return finalPath;
}

app::HandlersChain RouterGroup::combineHandlers(const app::HandlersChain& handlers) const {
  const size_t finalSize = Handlers.size() + handlers.size();
  if (finalSize > maxHandlerNum) base::ThrowPanic("too many handlers");
  app::HandlersChain merged;
  merged.reserve(finalSize);
  merged.insert(merged.end(), Handlers.begin(), Handlers.end());
  merged.insert(merged.end(), handlers.begin(), handlers.end());
  return merged;
}

std::string RouterGroup::calculateAbsolutePath(std::string_view relativePath) const {
  return joinPaths(basePath_, relativePath);
}

IRoutes& RouterGroup::returnObj() {
  if (root_) return *engine_;
  return *this;
}

IRoutes& RouterGroup::Use(std::initializer_list<app::HandlerFunc> middleware) {
  Handlers.insert(Handlers.end(), middleware.begin(), middleware.end());
  return returnObj();
}

std::unique_ptr<RouterGroup> RouterGroup::Group(std::string_view relativePath,
                                                std::initializer_list<app::HandlerFunc> handlers) {
  return std::make_unique<RouterGroup>(combineHandlers(handlers), calculateAbsolutePath(relativePath),
                                       engine_, false);
}

IRoutes& RouterGroup::handle(std::string_view httpMethod, std::string_view relativePath,
                             const app::HandlersChain& handlers) {
  std::string absolutePath = calculateAbsolutePath(relativePath);
  app::HandlersChain chain = combineHandlers(handlers);
  engine_->addRoute(httpMethod, absolutePath, chain);
  return returnObj();
}

IRoutes& RouterGroup::Handle(std::string_view httpMethod, std::string_view relativePath,
                             std::initializer_list<app::HandlerFunc> handlers) {
  if (!upperLetterReg(httpMethod)) {
    base::ThrowPanic("http method " + std::string(httpMethod) + " is not valid");
  }
  return handle(httpMethod, relativePath, handlers);
}

IRoutes& RouterGroup::GET(std::string_view p, std::initializer_list<app::HandlerFunc> h) {
  return handle("GET", p, h);
}
IRoutes& RouterGroup::POST(std::string_view p, std::initializer_list<app::HandlerFunc> h) {
  return handle("POST", p, h);
}
IRoutes& RouterGroup::PUT(std::string_view p, std::initializer_list<app::HandlerFunc> h) {
  return handle("PUT", p, h);
}
IRoutes& RouterGroup::PATCH(std::string_view p, std::initializer_list<app::HandlerFunc> h) {
  return handle("PATCH", p, h);
}
IRoutes& RouterGroup::DELETE(std::string_view p, std::initializer_list<app::HandlerFunc> h) {
  return handle("DELETE", p, h);
}
IRoutes& RouterGroup::HEAD(std::string_view p, std::initializer_list<app::HandlerFunc> h) {
  return handle("HEAD", p, h);
}
IRoutes& RouterGroup::OPTIONS(std::string_view p, std::initializer_list<app::HandlerFunc> h) {
  return handle("OPTIONS", p, h);
}
IRoutes& RouterGroup::Any(std::string_view p, std::initializer_list<app::HandlerFunc> h) {
  for (const char* m : anyMethods) handle(m, p, h);
  return returnObj();
}

IRoutes& RouterGroup::GETEX(std::string_view p, app::HandlerFunc h, const std::string& name) {
  app::SetHandlerName(h, name);
  return GET(p, {h});
}
IRoutes& RouterGroup::POSTEX(std::string_view p, app::HandlerFunc h, const std::string& name) {
  app::SetHandlerName(h, name);
  return POST(p, {h});
}
IRoutes& RouterGroup::PUTEX(std::string_view p, app::HandlerFunc h, const std::string& name) {
  app::SetHandlerName(h, name);
  return PUT(p, {h});
}
IRoutes& RouterGroup::DELETEEX(std::string_view p, app::HandlerFunc h, const std::string& name) {
  app::SetHandlerName(h, name);
  return DELETE(p, {h});
}
IRoutes& RouterGroup::HEADEX(std::string_view p, app::HandlerFunc h, const std::string& name) {
  app::SetHandlerName(h, name);
  return HEAD(p, {h});
}
IRoutes& RouterGroup::AnyEX(std::string_view p, app::HandlerFunc h, const std::string& name) {
  app::SetHandlerName(h, name);
  return Any(p, {h});
}
IRoutes& RouterGroup::HandleEX(std::string_view method, std::string_view p, app::HandlerFunc h,
                               const std::string& name) {
  app::SetHandlerName(h, name);
  return Handle(method, p, {h});
}

IRoutes& RouterGroup::StaticFile(std::string_view relativePath, const std::string& filepath) {
  if (relativePath.find_first_of(":*") != std::string_view::npos) {
    base::ThrowPanic("URL parameters can not be used when serving a static file");
  }
  app::HandlerFunc handler = [filepath](const base::Context&, app::RequestContext& c) {
    c.File(filepath);
  };
  GET(relativePath, {handler});
  HEAD(relativePath, {handler});
  return returnObj();
}

IRoutes& RouterGroup::Static(std::string_view relativePath, const std::string& root) {
  auto fs = std::make_unique<app::FS>();
  fs->Root = root;
  app::FS* raw = fs.get();
  ownedFS_.push_back(std::move(fs));
  return StaticFS(relativePath, raw);
}

IRoutes& RouterGroup::StaticFS(std::string_view relativePath, app::FS* fs) {
  if (relativePath.find_first_of(":*") != std::string_view::npos) {
    base::ThrowPanic("URL parameters can not be used when serving a static folder");
  }
  app::HandlerFunc handler = fs->NewRequestHandler();
  std::string urlPattern = cleanPath(std::string(relativePath) + "/*filepath");
  GET(urlPattern, {handler});
  HEAD(urlPattern, {handler});
  return returnObj();
}

}  // namespace tamber::pkg::route
