/*
 * Decides which listed entries a task keeps, testing modification time first, then include and
 * exclude prefixes, then the directory tree if one was built. The constructor parses the time
 * bounds and stores any parse error, which CheckTimeBounds hands out before a listing starts.
 * BuildPrepare and BuildS3Prepare share one line reader over the filter objects: the first fills
 * the tree that IsValid consults, the second returns a flat list and keeps nothing.
 */
#include "migrator/filter.h"

#include <string_view>

#include "common/helpers.h"
#include "lib/base/strconv.h"
#include "lib/trace/log/logger.h"

namespace migrator {
namespace {

// An empty prefix matches every string, so as an include it admits all keys and as an exclude it
// drops them all.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Absent text leaves both fields unset; otherwise exactly one is set. Callers must therefore test
// err before they dereference at.
Filter::bound Filter::readBound(const std::optional<std::string>& text, const char* what) {
  bound b;
  if (!text) return b;
  auto ms = base::ParseInt(*text, 10, 64);
  if (!ms.ok()) {
    b.err = common::WrapErrMsg(ms.err(), base::Sprintf("parse %s time failed", what));
    return b;
  }
  b.at = base::Time::UnixMilli(*ms);
  return b;
}

Filter::Filter(FilterParam param)
    : ListConfig(std::move(param.ListConfig)),
      packStore(std::move(param.PackStore)),
      preparePrefix(std::move(param.PreparePrefix)) {
  // Reads the member, as param.ListConfig has already been moved from.
  if (ListConfig) {
    begin_ = readBound(ListConfig->ListIncludeBeginTime, "start");
    end_ = readBound(ListConfig->ListIncludeEndTime, "end");
  }
}

// When both bounds are unreadable, the start error is the one reported.
base::Error Filter::CheckTimeBounds() const {
  if (begin_.err) return begin_.err;
  if (ListConfig && ListConfig->ListIncludeEndTime && end_.err) return end_.err;
  return {};
}

bool Filter::IsValid(const backend::vfs::ObjectInfo& info) const {
  if (!ListConfig) return true;
  if (!isTimeValid(info)) return false;
  if (!isValidPrefix(info)) return false;
  if (dirTree) return dirTree->HasPrefix(info.Key());
  return true;
}

// Both ends are inclusive: with a begin of 1700000000123, a file of that very millisecond stays
// and one a millisecond older goes.
bool Filter::isTimeValid(const backend::vfs::ObjectInfo& info) const {
  if (!ListConfig) return true;
  // A directory's time says nothing of the files below it (an old directory holds a file
  // changed today): time bounds apply to files only, directories are always descended.
  if (info.IsDir()) return true;
  base::Time mtime = info.ModTime();
  if (ListConfig->ListIncludeBeginTime) {
    if (begin_.err) {
      trace::log::Errorf("parse start time failed, err: %s", begin_.err.Message());
      return false;
    }
    if (mtime.IsZero() || mtime.Before(*begin_.at)) return false;
  }
  if (!ListConfig->ListIncludeEndTime) return true;
  if (end_.err) {
    trace::log::Errorf("parse end time failed, err: %s", end_.err.Message());
    return false;
  }
  // A file without a time gets this far only when no begin bound is set, and then it is kept.
  return mtime.IsZero() || !mtime.After(*end_.at);
}

bool Filter::isValidPrefix(const backend::vfs::ObjectInfo& info) const {
  if (!ListConfig) return true;
  const std::string key = info.Key();
  const bool isDir = info.IsDir();
  if (ListConfig->ListIncludePrefixes && !ListConfig->ListIncludePrefixes->empty()) {
    bool fits = false;
    for (const std::string& p : *ListConfig->ListIncludePrefixes) {
      // The second test keeps directories that lead to an included prefix. With "logs/" included,
      // directory "lo" passes so the walk can go on below it, while file "log" does not.
      if (startsWith(key, p) || (isDir && startsWith(p, key))) {
        fits = true;
        break;
      }
    }
    if (!fits) return false;
  }
  if (ListConfig->ListExcludePrefixes) {
    for (const std::string& p : *ListConfig->ListExcludePrefixes) {
      // Excludes win over includes but work one way only: excluding "logs/tmp/" leaves the
      // directory "logs/" in place.
      if (startsWith(key, p)) return false;
    }
  }
  return true;
}

bool Filter::hasFileKeys() const {
  return ListConfig && ListConfig->ListIncludeFileKeys && !ListConfig->ListIncludeFileKeys->empty();
}

// Turns false once the tree is built, so a repeated List action does not read the filter objects
// again.
bool Filter::NeedBuildPrepare() const {
  return ListConfig && (hasFileKeys() || ListConfig->ListIncludeBucketKeys) && !hasBuildTPrepare;
}

bool Filter::NeedBuildS3Prepare() const {
  return ListConfig && (hasFileKeys() || ListConfig->ListIncludePrefixBucketKeys);
}

// Stops at the first error, with earlier lines already handed to fn. The views point into a body
// local to the loop, so fn must copy whatever it keeps.
base::Error Filter::forEachFilterLine(const std::function<void(std::string_view)>& fn) {
  if (preparePrefix.empty()) return base::New("prepare prefix is empty");
  if (!packStore) return base::New("pack store is nil");
  auto names = packStore->ListPrepareFile(preparePrefix);
  if (!names.ok()) return names.err();
  for (const std::string& name : *names) {
    auto body = packStore->LoadFileByName(name);
    if (!body.ok()) return body.err();
    std::string_view rest = *body;
    for (;;) {
      // For "a/b\nx/y/z" the first pass finds 3 and yields "a/b"; the second finds nothing, yields
      // the whole rest "x/y/z" and ends the loop.
      size_t nl = rest.find('\n');
      // An empty line would stand for the whole source (the tree's root): it is no directory.
      if (nl != 0 && !rest.empty()) fn(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return {};
}

base::Error Filter::BuildPrepare() {
  if (!ListConfig || !(hasFileKeys() || ListConfig->ListIncludeBucketKeys)) return {};
  if (preparePrefix.empty()) return base::New("prepare prefix is empty");
  auto tree = common::NewTree();
  common::Tree* t = tree.get();
  dirTree = std::move(tree);
  if (base::Error err = forEachFilterLine([t](std::string_view line) { t->Insert(line); })) return err;
  // Set only after every line was read, so a failed build is still reported as needed and the next
  // attempt starts with a new tree.
  hasBuildTPrepare = true;
  return {};
}

// Returns an empty list, not an error, when no keys are configured. Lines keep their order and
// duplicates, and an error discards those already gathered.
base::Result<std::vector<std::string>> Filter::BuildS3Prepare() {
  std::vector<std::string> prefixes;
  if (!ListConfig || !(hasFileKeys() || ListConfig->ListIncludePrefixBucketKeys)) return prefixes;
  prefixes.reserve(1024);
  base::Error err = forEachFilterLine([&prefixes](std::string_view line) { prefixes.emplace_back(line); });
  if (err) return err;
  return prefixes;
}

std::unique_ptr<Filter> NewFilter(FilterParam param) { return std::make_unique<Filter>(std::move(param)); }

}  // namespace migrator
