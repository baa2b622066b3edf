// Router groups: the registration front of the engine. A group carries a
// base path and middleware; each route registered through it gets the
// joined absolute path and the group's chain followed by its own handlers.
// Registration runs before serving, on the caller's task, without locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/tamber/pkg/app/fs.h"
#include "lib/tamber/pkg/app/handler.h"

namespace tamber::pkg::route {

class Engine;
class RouterGroup;

// The most handlers a chain may hold.
inline constexpr size_t maxHandlerNum = 62;

class IRoutes {
 public:
  virtual ~IRoutes() = default;
  virtual IRoutes& Use(std::initializer_list<app::HandlerFunc> middleware) = 0;
};

class RouterGroup : public IRoutes {
 public:
  RouterGroup() = default;
  RouterGroup(app::HandlersChain handlers, std::string basePath, Engine* engine, bool root)
      : Handlers(std::move(handlers)), basePath_(std::move(basePath)), engine_(engine), root_(root) {}

  app::HandlersChain Handlers;

  IRoutes& Use(std::initializer_list<app::HandlerFunc> middleware) override;
  std::unique_ptr<RouterGroup> Group(std::string_view relativePath,
                                     std::initializer_list<app::HandlerFunc> handlers = {});
  const std::string& BasePath() const { return basePath_; }

  IRoutes& Handle(std::string_view httpMethod, std::string_view relativePath,
                  std::initializer_list<app::HandlerFunc> handlers);
  IRoutes& GET(std::string_view p, std::initializer_list<app::HandlerFunc> h);
  IRoutes& POST(std::string_view p, std::initializer_list<app::HandlerFunc> h);
  IRoutes& PUT(std::string_view p, std::initializer_list<app::HandlerFunc> h);
  IRoutes& PATCH(std::string_view p, std::initializer_list<app::HandlerFunc> h);
  IRoutes& DELETE(std::string_view p, std::initializer_list<app::HandlerFunc> h);
  IRoutes& HEAD(std::string_view p, std::initializer_list<app::HandlerFunc> h);
  IRoutes& OPTIONS(std::string_view p, std::initializer_list<app::HandlerFunc> h);
  IRoutes& Any(std::string_view p, std::initializer_list<app::HandlerFunc> h);
  IRoutes& GETEX(std::string_view p, app::HandlerFunc h, const std::string& name);
  IRoutes& POSTEX(std::string_view p, app::HandlerFunc h, const std::string& name);
  IRoutes& PUTEX(std::string_view p, app::HandlerFunc h, const std::string& name);
  IRoutes& DELETEEX(std::string_view p, app::HandlerFunc h, const std::string& name);
  IRoutes& HEADEX(std::string_view p, app::HandlerFunc h, const std::string& name);
  IRoutes& AnyEX(std::string_view p, app::HandlerFunc h, const std::string& name);
  IRoutes& HandleEX(std::string_view method, std::string_view p, app::HandlerFunc h,
                    const std::string& name);
  IRoutes& StaticFile(std::string_view relativePath, const std::string& filepath);
  IRoutes& Static(std::string_view relativePath, const std::string& root);
  // fs must outlive the engine.
  IRoutes& StaticFS(std::string_view relativePath, app::FS* fs);

  // The group's chain followed by handlers; 63 or more is a fatal error.
  app::HandlersChain combineHandlers(const app::HandlersChain& handlers) const;
  std::string calculateAbsolutePath(std::string_view relativePath) const;

 private:
  IRoutes& handle(std::string_view httpMethod, std::string_view relativePath,
                  const app::HandlersChain& handlers);
  IRoutes& returnObj();

  std::string basePath_;
  Engine* engine_ = nullptr;
  bool root_ = false;
  std::vector<std::unique_ptr<app::FS>> ownedFS_;
};

// Joins and cleans the two paths, keeping a trailing slash of the relative one.
std::string joinPaths(std::string_view absolutePath, std::string_view relativePath);
// Lexical cleaning of a slash-separated path.
std::string cleanPath(std::string_view p);

}  // namespace tamber::pkg::route
