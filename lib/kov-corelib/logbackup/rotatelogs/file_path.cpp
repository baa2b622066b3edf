/*
 * Expands glob patterns against the file system and computes relative paths from text alone.
 * GlobRec works from the right: it splits off the last element, resolves the directory part, by
 * recursion if that has wildcards too, and lets GlobDir match the last element in each directory
 * found. Rel cleans both paths and compares them element by element.
 */
#include "lib/kov-corelib/logbackup/rotatelogs/file_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "lib/base/path.h"

namespace kov_corelib::logbackup::rotatelogs {
namespace {

bool HasMeta(std::string_view p) { return p.find_first_of("*?[\\") != std::string_view::npos; }

// Appends the entries of dir that match the element pattern, in name order.
base::Error GlobDir(const std::string& dir, std::string_view pattern,
                    std::vector<std::string>* out) {
  struct stat st;
  // stat follows links, so a link to a directory is searched too.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    base::Result<bool> m = base::path::Match(pattern, n);
    if (!m.ok()) return m.err();
    if (*m) out->push_back(base::path::Join(dir, n));
  }
  return {};
}

base::Result<std::vector<std::string>> GlobRec(std::string_view pattern) {
  // Matching against an empty name checks the syntax up front, so a malformed pattern fails even
  // when no directory entry is compared with it.
  base::Result<bool> check = base::path::Match(pattern, "");
  if (!check.ok()) return check.err();
  std::vector<std::string> matches;
  if (!HasMeta(pattern)) {
    struct stat st;
    if (::lstat(std::string(pattern).c_str(), &st) == 0) matches.emplace_back(pattern);
    return matches;
  }
  auto [dir, file] = base::path::Split(pattern);
  if (dir.empty()) {
    dir = ".";
  } else if (dir != "/") {
    dir.pop_back();
  }
  if (!HasMeta(dir)) {
    if (base::Error err = GlobDir(dir, file, &matches)) return err;
    return matches;
  }
  if (dir == pattern) return base::path::ErrBadPattern;
  base::Result<std::vector<std::string>> dirs = GlobRec(dir);
  if (!dirs.ok()) return dirs.err();
  for (const std::string& d : *dirs) {
    if (base::Error err = GlobDir(d, file, &matches)) return err;
  }
  return matches;
}

}  // namespace

base::Result<std::vector<std::string>> Glob(std::string_view pattern) { return GlobRec(pattern); }

base::Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = base::path::Clean(basepath);
  std::string targ = base::path::Clean(targpath);
  // Equal paths must leave here: the loop below stops only at a difference and would spin at the
  // end of both.
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  auto cannot = [&] {
    return base::New("Rel: can't make " + std::string(targpath) + " relative to " +
                     std::string(basepath));
  };
  if (baseSlashed != targSlashed) return cannot();

  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') bi++;
    while (ti < tl && targ[ti] != '/') ti++;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) bi++;
    if (ti < tl) ti++;
    b0 = bi;
    t0 = ti;
  }
  // A .. left over in base stands for a directory whose name is unknown, so no path back into it
  // can be written.
  if (base.compare(b0, bi - b0, "..") == 0) return cannot();
  // Base /a/b and target /a/c/d differ at b against c, with b0 and t0 both 3. The rest of base, b,
  // has no slash, so a single .. is written, then c/d, giving ../c/d.
  if (b0 != bl) {
    const size_t seps = std::count(base.begin() + static_cast<long>(b0), base.end(), '/');
    std::string out = "..";
    for (size_t i = 0; i < seps; i++) out += "/..";
    if (t0 != tl) out += "/" + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

}  // namespace kov_corelib::logbackup::rotatelogs
