/*
 * Compiles template files into a set, renders data through that set, and keeps a set up to date
 * while its files are being edited. `ParseFiles` builds the set; `Execute` turns the data into
 * JSON, renders into a string and writes that out. `HTMLDebug` starts one background task on its
 * first `Instance` call, and that task only signals over `reloadCh_` that a reload is due. The
 * parsing itself runs in the `Instance` call that receives the signal, which then swaps
 * `template_` under `mu_`.
 */
#include "lib/tamber/pkg/app/server/render/html.h"

#include <glob.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/base/panic.h"
#include "lib/base/thread.h"
#include "lib/sys/fswatch/fswatch.h"
#include "lib/tamber/pkg/app/server/render/mustache.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::app::server::render {

namespace {

// An empty delimiter passes, because `ParseFiles` replaces it with the default afterwards. Blanks
// and '=' are refused since Mustache's own set-delimiter tag uses them as syntax.
bool validDelimiter(const std::string& d) {
  return d.find_first_of(" \t\r\n=") == std::string::npos;
}

}  // namespace

base::Result<std::shared_ptr<MustacheTemplateSet>> ParseFiles(const std::vector<std::string>& files,
                                                             const Delims& delims, const FuncMap& funcs) {
  if (files.empty()) return base::New("html/template: no files named in call to ParseFiles");
  if (!validDelimiter(delims.Left) || !validDelimiter(delims.Right)) {
    return base::New("html/template: delimiters may hold no blank and no '='");
  }
  const std::string left = delims.Left.empty() ? "{{" : delims.Left;
  const std::string right = delims.Right.empty() ? "}}" : delims.Right;
  auto set = std::make_shared<MustacheTemplateSet>();
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return base::New("open " + file + ": no such file or cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return base::New("read " + file + ": failed");
    std::string name = std::filesystem::path(file).filename().string();
    auto templ = mustache::Template::Compile(text.str(), left, right);
    if (!templ.ok()) return base::New("html/template: " + name + ": " + templ.err().Message());
    // A later file of the same name replaces the earlier one, in its place.
    auto it = std::find(set->names_.begin(), set->names_.end(), name);
    // The names keep first-seen order while the map takes the newest text: a/x.html, b/y.html,
    // c/x.html give the names x.html, y.html, with x.html compiled from c. The root therefore
    // never moves.
    if (it == set->names_.end()) set->names_.push_back(name);
    set->byName_[name] = *templ;
  }
  set->funcs_ = funcs;
  return set;
}

base::Result<std::vector<std::string>> GlobFiles(const std::string& pattern) {
  // Zeroed so that `globfree` has a valid structure to work on even when `glob` fails.
  glob_t g{};
  int rc = ::glob(pattern.c_str(), 0, nullptr, &g);
  std::vector<std::string> files;
  if (rc == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) files.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  if (rc == GLOB_NOMATCH || (rc == 0 && files.empty())) {
    return base::New("html/template: pattern matches no files: `" + pattern + "`");
  }
  if (rc != 0) return base::New("html/template: cannot list the files of `" + pattern + "`");
  // `glob` orders by the locale's collation; sorting again gives plain byte order, so the root
  // template is the same under every locale.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> MustacheTemplateSet::Names() const { return names_; }

base::Error MustacheTemplateSet::Execute(std::string_view name, const rtype::Any& data, base::Writer& out) {
  if (names_.empty()) return base::New("html/template: the template set is empty");
  // An empty name selects the root, the first file given to `ParseFiles`.
  auto it = byName_.find(name.empty() ? std::string_view(names_.front()) : name);
  if (it == byName_.end()) {
    return base::New("html/template: no such template \"" + std::string(name) + "\"");
  }
  auto json = marshalJSON(data, /*escapeHTML=*/false);
  if (!json.ok()) return json.err();
  nlohmann::json parsed = nlohmann::json::parse(*json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return base::New("html/template: the data has no JSON form");
  std::string html;
  // Includes are looked up in `byName_` at this point, not at compile time, so files may include
  // one another whatever their order. Rendering into a string first means that a failure halfway
  // leaves `out` untouched.
  if (base::Error err = it->second->Render(parsed, byName_, funcs_, html)) {
    return base::New("html/template: " + it->first + ": " + err.Message());
  }
  base::IoResult w = out.Write(reinterpret_cast<const uint8_t*>(html.data()), html.size());
  return w.err;
}

struct HTMLDebug::checker {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::unique_ptr<sys::fswatch::Watcher> watcher;
};

// Reads no file and starts no task. `templ` serves renderings until the first reload; `funcs` and
// `delims` matter only to reloads, so they should match the ones `templ` was parsed with.
HTMLDebug::HTMLDebug(std::shared_ptr<TemplateSet> templ, std::vector<std::string> files, FuncMap funcs,
                     render::Delims delims, base::Duration refreshInterval)
    : RefreshInterval(refreshInterval),
      Files(std::move(files)),
      Funcs(std::move(funcs)),
      Delims(std::move(delims)),
      template_(std::move(templ)),
      checker_(std::make_shared<checker>()) {}

HTMLDebug::~HTMLDebug() {
  {
    std::lock_guard<std::mutex> lock(checker_->mu);
    // Set under the lock so that a task between testing `stopped` and going to sleep cannot miss
    // the notification. Each later step frees a task blocked elsewhere: closing the channel ends a
    // pending `Send`, and `Close` ends a pending `Next`. The destructor does not wait for the task
    // to finish.
    checker_->stopped = true;
  }
  checker_->cv.notify_all();
  reloadCh_.Close();
  (void)Close();
}

base::Error HTMLDebug::Close() {
  std::lock_guard<std::mutex> lock(checker_->mu);
  // Null in interval mode and before the first rendering, where closing does nothing.
  if (checker_->watcher) checker_->watcher->Close();
  return nullptr;
}

void HTMLDebug::startChecker() {
  auto& log = common::tlog::SystemLogger();
  // The task captures these copies and never `this`, since it may still be running once the
  // renderer is gone.
  std::shared_ptr<checker> st = checker_;
  base::Chan<bool> ch = reloadCh_;
  if (RefreshInterval.Nanoseconds() > 0) {
    const base::Duration every = RefreshInterval;
    base::Error err = base::Go(
        [st, ch, every]() mutable {
          auto& log = common::tlog::SystemLogger();
          log.Debugf("[HTMLDebug] HTML template reloader started with interval %v", every);
          for (;;) {
            {
              std::unique_lock<std::mutex> lock(st->mu);
              if (st->cv.wait_for(lock, std::chrono::nanoseconds(every.Nanoseconds()), [&] { return st->stopped; })) {
                return;
              }
            }
            log.Debugf("[HTMLDebug] triggering HTML template reloader");
            // Blocks until a rendering takes the signal, so ticks do not pile up: with a 20 ms
            // interval and no request for a second, one reload is pending, not fifty. The next
            // wait starts only after the handover.
            if (!ch.Send(true)) return;
            log.Debugf("[HTMLDebug] HTML template has been reloaded, next reload in %v", every);
          }
        },
        {.name = "tamber-html-tick"});
    if (err) log.Errorf("[HTMLDebug] cannot start the reloader: %v", err);
    return;
  }
  auto w = sys::fswatch::Watcher::New();
  if (!w.ok()) {
    log.Errorf("[HTMLDebug] cannot watch the template files: %v", w.err());
    std::exit(1);
  }
  {
    std::lock_guard<std::mutex> lock(st->mu);
    st->watcher = std::move(*w);
    for (const std::string& f : Files) {
      // A file that cannot be watched is logged and skipped; the others are still watched.
      base::Error err = st->watcher->Add(f);
      log.Debugf("[HTMLDebug] watching file: %s", f);
      if (err) log.Errorf("[HTMLDebug] add watching file: %s, error happened: %v", f, err);
    }
  }
  base::Error err = base::Go(
      [st, ch]() mutable {
        auto& log = common::tlog::SystemLogger();
        log.Debugf("[HTMLDebug] HTML template reloader started with file watcher");
        std::vector<sys::fswatch::Event> events;
        for (;;) {
          events.clear();
          base::Error err = st->watcher->Next(&events);
          if (base::Is(err, sys::fswatch::ErrClosed)) return;
          if (err) {
            log.Errorf("error happened when watching the rendering files: %v", err);
            // A watcher that lost every watch stays failed: wait for the close.
            std::unique_lock<std::mutex> lock(st->mu);
            if (st->cv.wait_for(lock, std::chrono::seconds(1), [&] { return st->stopped; })) return;
            continue;
          }
          for (const auto& ev : events) {
            // `Op` is a bit set, so an event counts when the write bit is among its bits.
            if ((ev.Op & sys::fswatch::Write) == 0) continue;
            log.Debugf("[HTMLDebug] modified file: %s, html render template will be reloaded at the next rendering",
                       ev.Name);
            if (!ch.Send(true)) return;
            log.Debugf("[HTMLDebug] HTML template has been reloaded");
          }
        }
      },
      {.name = "tamber-html-watch"});
  if (err) log.Errorf("[HTMLDebug] cannot start the reloader: %v", err);
}

void HTMLDebug::reload() {
  auto set = ParseFiles(Files, Delims, Funcs);
  // Throws before `template_` is touched. Parsing also happens outside `mu_`, so other renderings
  // go on with the old set meanwhile.
  if (!set.ok()) base::ThrowPanic(set.err().Message());
  std::lock_guard<std::mutex> lock(mu_);
  template_ = *set;
}

std::unique_ptr<Render> HTMLDebug::Instance(std::string_view name, rtype::Any data) {
  // Runs once even if the task could not be started; there is no second attempt.
  std::call_once(once_, [this] { startChecker(); });
  if (reloadCh_.TryRecv()) reload();
  auto h = std::make_unique<HTML>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The renderer gets its own shared reference, so a reload during its rendering cannot free the
    // set it uses.
    h->Template = template_;
  }
  h->Name.assign(name);
  h->Data = std::move(data);
  return h;
}

}  // namespace tamber::pkg::app::server::render
