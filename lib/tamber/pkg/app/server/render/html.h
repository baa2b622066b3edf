// HTML templates: a template set read from files in the Mustache syntax (values HTML-escaped,
// "{{{x}}}" or "{{&x}}" left raw, "{{> name}}" includes another file of the set by its base
// name, functions of the set's FuncMap called as sections), and HTMLDebug, the renderer that
// parses its files again when they change on disk or at a fixed interval. A set is read-only and
// shared by all requests; HTMLDebug is shared by all request tasks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/chan.h"
#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/tamber/pkg/app/server/render/mustache.h"
#include "lib/tamber/pkg/app/server/render/render.h"

namespace sys::fswatch {
class Watcher;
}

namespace tamber::pkg::app::server::render {

// Functions offered to templates: "{{#name}}text{{/name}}" is replaced by the function's
// result for the section's raw text, itself read as a template.
using FuncMap = std::map<std::string, std::function<std::string(const std::string& text)>>;

// A set of Mustache templates, one per file, named by the file's base name, compiled when the
// files are read; the first file is the set's root. Includes nest at most mustache::kMaxDepth
// deep: a deeper rendering fails with an error. Data is handed to a template as its JSON form: an
// object's members are the names the template reads, and any other value is the template's "{{.}}"
// (functions then cannot be called).
class MustacheTemplateSet : public TemplateSet {
 public:
  base::Error Execute(std::string_view name, const rtype::Any& data, base::Writer& out) override;
  // The names of the templates, root first.
  std::vector<std::string> Names() const;

 private:
  friend base::Result<std::shared_ptr<MustacheTemplateSet>> ParseFiles(const std::vector<std::string>&,
                                                                       const Delims&, const FuncMap&);
  std::vector<std::string> names_;  // root first
  mustache::Partials byName_;       // compiled once, when the files are read
  FuncMap funcs_;
};

// Reads the files into a set with the action delimiters (empty: "{{" and "}}") and functions.
// A file that cannot be read, no file, or a delimiter with a blank or '=' fails.
base::Result<std::shared_ptr<MustacheTemplateSet>> ParseFiles(const std::vector<std::string>& files,
                                                             const Delims& delims, const FuncMap& funcs);
// The files pattern matches, sorted; an error when it matches none.
base::Result<std::vector<std::string>> GlobFiles(const std::string& pattern);

// The renderer that reloads its template files: at every RefreshInterval when that is above
// zero, otherwise when a file is written; the reload runs on the first rendering after it.
class HTMLDebug : public HTMLRender {
 public:
  HTMLDebug(std::shared_ptr<TemplateSet> templ, std::vector<std::string> files, FuncMap funcs,
            Delims delims, base::Duration refreshInterval);
  // Stops the checker task.
  ~HTMLDebug() override;
  HTMLDebug(const HTMLDebug&) = delete;
  HTMLDebug& operator=(const HTMLDebug&) = delete;

  // Closes the file watcher, which ends the watcher task; an interval task goes on.
  base::Error Close() override;
  std::unique_ptr<Render> Instance(std::string_view name, rtype::Any data) override;

  const base::Duration RefreshInterval;
  const std::vector<std::string> Files;
  const FuncMap Funcs;
  const render::Delims Delims;

 private:
  void startChecker();
  // Parses Files again and replaces the set; a failure raises a fatal error and keeps the set.
  void reload();

  std::once_flag once_;
  std::mutex mu_;  // guards template_
  std::shared_ptr<TemplateSet> template_;
  // The checker hands a reload to exactly one rendering.
  base::Chan<bool> reloadCh_{0};
  // The checker task's state, shared with it so that it outlives this renderer if need be.
  struct checker;
  std::shared_ptr<checker> checker_;
};

}  // namespace tamber::pkg::app::server::render
