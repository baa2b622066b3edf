// The local backend over generated trees: order, markers, links and cycles, special files,
// error entries, a file vanishing during a listing, ranged and conditional reads, keys and links
// that leave the root, keys with NUL bytes, paths beyond PATH_MAX, and permission cases run as
// an unprivileged user in a child process.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/local/beneath.h"
#include "backend/local/entry.h"
#include "backend/local/fs.h"
#include "backend/local/mode.h"
#include "backend/vfs/errors.h"
#include "common/mime.h"
#include "config/config.h"
#include "lib/base/io.h"
#include "lib/base/path.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace backend::local {
namespace {

using kov_corelib::retrier::Fail;
using kov_corelib::retrier::Retry;
using testing_util::TempTree;

// Sets the task keys the backend reads for the scope; none loaded afterwards.
class ScopedConfig {
 public:
  // Starts from a default Config, so a key that set leaves alone keeps its default. The destructor
  // installs null and not the config that was there before, so scopes must not be nested: the end
  // of the inner one would also end the settings of the outer one.
  explicit ScopedConfig(std::function<void(config::Task&)> set) {
    auto cfg = std::make_shared<config::Config>();
    set(cfg->Task);
    config::detail::SetConfigForTest(cfg);
  }
  ~ScopedConfig() { config::detail::SetConfigForTest(nullptr); }
};

// Keeps the order of the page, so comparing the result with a vector checks the sort order as well
// as the set of names.
std::vector<std::string> Keys(const vfs::ListResult& page) {
  std::vector<std::string> keys;
  for (const auto& e : page.ObjectInfo) keys.push_back(e->Key());
  return keys;
}

// The result points into page and is valid only while page lives. Null means the key is not
// listed, which callers assert against before they read the entry.
const vfs::ObjectInfo* Find(const vfs::ListResult& page, const std::string& key) {
  for (const auto& e : page.ObjectInfo) {
    if (e->Key() == key) return e.get();
  }
  return nullptr;
}

// Reads the body to its end and closes it, so it can be called once per OpenResult. A failed read
// is recorded by EXPECT and gives an empty string, which lets the caller's own comparison still
// run.
std::string ReadBody(vfs::OpenResult& r) {
  auto all = base::ReadAll(*r.Body);
  EXPECT_TRUE(all.ok());
  EXPECT_FALSE(r.Body->Close());
  return all.ok() ? *all : std::string();
}


const base::Context kCtx = base::Background();

// The root is kept with exactly one trailing "/", whether or not the caller gave one. An empty
// root has to stay empty: adding the slash would turn it into "/", the root of the file system.
TEST(LocalFsTest, TypeAndRoot) {
  EXPECT_EQ(NewFs("/data")->Type(), "LocalFs");
  EXPECT_EQ(Fs("/data").Root(), "/data/");
  EXPECT_EQ(Fs("/data/").Root(), "/data/");
  EXPECT_EQ(Fs("").Root(), "");
}

// Letters for the type and the special bits come before the nine permission characters, and "-"
// stands there when no letter applies. Letters can add up: a character device gives "Dc", setuid
// with setgid gives "ug" without a dash, and a sticky directory gives "dt".
TEST(LocalFsTest, ModeText) {
  struct Case {
    mode_t st;
    std::string text;
  };
  const Case cases[] = {
      {S_IFREG | 0644, "-rw-r--r--"},
      {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFIFO | 0644, "prw-r--r--"},
      {S_IFCHR | 0666, "Dcrw-rw-rw-"},
      {S_IFBLK | 0660, "Drw-rw----"},
      {S_IFSOCK | 0755, "Srwxr-xr-x"},
      {S_IFLNK | 0777, "Lrwxrwxrwx"},
      {S_IFREG | S_ISUID | S_ISGID | 0755, "ugrwxr-xr-x"},
      {S_IFDIR | S_ISVTX | 0777, "dtrwxrwxrwx"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModeString(ModeFromStat(c.st)), c.text) << c.text;
}

TEST(LocalFsTest, FullListingSortsByBytesAndBuildsEntries) {
  TempTree t;
  for (const char* n : {"b", "B", "a.b", "a-b", "a", "Z.txt"}) t.File(n, "xyz");
  t.Mkdir("sub");
  t.File("sub/in.json", "{}");
  Fs fs(t.root());

  auto page = fs.List(kCtx, "", "", nullptr);
  ASSERT_TRUE(page.ok()) << page.err().Message();
  // Plain byte order puts upper case before lower case, "a" before the longer names it begins, and
  // "a-b" before "a.b" because '-' is 0x2d and '.' is 0x2e. The listing is one level deep: sub is
  // there, sub/in.json is not.
  EXPECT_EQ(Keys(*page), (std::vector<std::string>{"B", "Z.txt", "a", "a-b", "a.b", "b", "sub"}));
  EXPECT_FALSE(page->IsTruncated);
  EXPECT_EQ(page->NextMarker, "");

  const vfs::ObjectInfo* sub = Find(*page, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->IsDir());
  const vfs::ObjectInfo* z = Find(*page, "Z.txt");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Size(), 3);
  EXPECT_FALSE(z->IsDir());
  EXPECT_TRUE(z->SyncDir());
  EXPECT_EQ(z->StorageClass(), "STANDARD");
  EXPECT_EQ(z->FileOption().ContentType.value_or(""), "text/plain");
  struct stat st;
  ASSERT_EQ(stat(t.Path("Z.txt").c_str(), &st), 0);
  // The ETag is the modification time in nanoseconds, a dash and the size. With tv_sec 1700000000,
  // tv_nsec 5 and the three bytes "xyz" it reads 1700000000000000005-3. Any change to this form
  // makes the ETags that callers hold stale.
  EXPECT_EQ(z->FileOption().ETag.value_or(""),
            std::to_string(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) + "-3");
  EXPECT_EQ(z->ModTime().UnixNano(), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);

  // Keys under a directory, with or without its trailing "/".
  for (const char* dir : {"sub", "sub/"}) {
    auto inner = fs.List(kCtx, dir, "", nullptr);
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ(Keys(*inner), std::vector<std::string>{"sub/in.json"}) << dir;
  }
}

TEST(LocalFsTest, Markers) {
  TempTree t;
  t.Mkdir("d");
  for (const char* n : {"a", "b", "c"}) t.File(std::string("d/") + n);
  Fs fs(t.root());
  struct Case {
    std::string marker;
    std::vector<std::string> want;
  };
  // A marker is a full key, compared by bytes and exclusive. "d/bb" sorts between "d/b" and "d/c",
  // so only "d/c" is left; '0' sorts before 'a', so "d/0" skips nothing; "a" lies before every
  // "d/" key and "e" after all of them.
  const Case cases[] = {
      {"", {"d/a", "d/b", "d/c"}},
      {"d/a", {"d/b", "d/c"}},
      {"d/b", {"d/c"}},
      {"d/c", {}},
      {"d/zz", {}},
      // A marker that is no longer a name of the directory (deleted or renamed since the
      // listing stopped): every name that sorts after it is still listed.
      {"d/bb", {"d/c"}},
      {"d/0", {"d/a", "d/b", "d/c"}},
      {"d/", {"d/a", "d/b", "d/c"}},
      {"a", {"d/a", "d/b", "d/c"}},
      {"e", {}},
  };
  for (const Case& c : cases) {
    auto page = fs.List(kCtx, "d", c.marker, nullptr);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(Keys(*page), c.want) << "marker " << c.marker;
  }
}

TEST(LocalFsTest, EmptyMissingAndNonDirectory) {
  TempTree t;
  t.Mkdir("empty");
  t.File("file");
  Fs fs(t.root());

  // An empty directory is a good page without entries, which must stay distinct from a missing
  // one: in the full mode that is a good page holding one failed entry under the directory's own
  // key.
  auto empty = fs.List(kCtx, "empty", "", nullptr);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->ObjectInfo.empty());
  EXPECT_FALSE(empty->IsTruncated);

  {
    testing_util::ScopedLogCapture logs;
    auto missing = fs.List(kCtx, "nope", "", nullptr);
    ASSERT_TRUE(missing.ok());
    ASSERT_EQ(missing->ObjectInfo.size(), 1u);
    EXPECT_EQ(missing->ObjectInfo[0]->Key(), "nope");
    EXPECT_TRUE(IsNotExist(missing->ObjectInfo[0]->Error()));
    // An entry that carries only its error has no time of its own.
    EXPECT_TRUE(missing->ObjectInfo[0]->ModTime().IsZero());
    EXPECT_NE(logs.out().text().find("failed to stat directory nope: stat " + t.Path("nope") +
                                     ": no such file or directory"),
              std::string::npos)
        << logs.out().text();

    auto file = fs.List(kCtx, "file", "", nullptr);
    // A key that names a regular file fails the whole call, unlike a missing key, and the caller
    // can still get ENOTDIR out of the PathError.
    ASSERT_FALSE(file.ok());
    const auto* pe = dynamic_cast<const PathError*>(file.err().get());
    ASSERT_NE(pe, nullptr) << file.err().Message();
    EXPECT_EQ(pe->Errno, ENOTDIR);
    EXPECT_NE(logs.out().text().find("failed to read directory entry: "), std::string::npos);
  }

  // The simple mode reports a missing directory as the error of the call itself, where the full
  // mode gave a good page with one failed entry. Callers that switch modes have to handle both
  // shapes.
  ScopedConfig simple([](config::Task& task) { task.UseSimpleList = true; });
  auto missing = fs.List(kCtx, "nope", "", nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.err()));
  auto emptySimple = fs.List(kCtx, "empty", "", nullptr);
  ASSERT_TRUE(emptySimple.ok());
  EXPECT_TRUE(emptySimple->ObjectInfo.empty());
}

TEST(LocalFsTest, SymlinksInBothModes) {
  TempTree t;
  t.File("target.bin", "0123456789");
  t.Link("target.bin", "link");
  t.Link("missing", "dangling");
  Fs fs(t.root());

  {
    testing_util::ScopedLogCapture logs;
    auto page = fs.List(kCtx, "", "", nullptr);
    ASSERT_TRUE(page.ok());
    const vfs::ObjectInfo* link = Find(*page, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->IsSymlink());
    // The full mode describes what the link points to, so this is the length of the target's
    // content. The entry still says it is a symlink, and it carries no ETag.
    EXPECT_EQ(link->Size(), 10);
    EXPECT_FALSE(link->FileOption().ETag.has_value());
    EXPECT_FALSE(link->Error());
    EXPECT_FALSE(link->IsUnSupportTransfer().first);

    const vfs::ObjectInfo* dangling = Find(*page, "dangling");
    ASSERT_NE(dangling, nullptr);
    EXPECT_TRUE(dangling->IsSymlink());
    EXPECT_TRUE(IsNotExist(dangling->Error()));
    EXPECT_NE(logs.out().text().find("symlink stat key:" + t.Path("dangling") + " failed: "),
              std::string::npos);
  }

  // The simple mode does not follow links: the size is the length of the link text "target.bin",
  // the link has an ETag of its own, and a dangling link is an ordinary entry without an error.
  ScopedConfig simple([](config::Task& task) { task.UseSimpleList = true; });
  auto page = fs.List(kCtx, "", "", nullptr);
  ASSERT_TRUE(page.ok());
  const vfs::ObjectInfo* link = Find(*page, "link");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->IsSymlink());
  EXPECT_EQ(link->Size(), static_cast<int64_t>(std::strlen("target.bin")));
  EXPECT_TRUE(link->FileOption().ETag.has_value());
  // Mode is read through Entry, the local backend's own type, so the cast relies on every listed
  // object being an Entry.
  EXPECT_EQ(dynamic_cast<const Entry*>(link)->Mode() & ModeSymlink, ModeSymlink);
  const vfs::ObjectInfo* dangling = Find(*page, "dangling");
  ASSERT_NE(dangling, nullptr);
  EXPECT_FALSE(dangling->Error());
}

TEST(LocalFsTest, CyclesBelowTheRootAreFailedOrSkippedEntries) {
  TempTree t;
  t.Mkdir("a");
  t.Mkdir("a/b");
  t.Link("..", "a/b/up");    // a/b/up -> a, an ancestor below the root
  t.Link(".", "a/b/self");   // a/b/self -> a/b, its own parent
  Fs fs(t.root());

  {
    testing_util::ScopedLogCapture logs;
    auto page = fs.List(kCtx, "a/b", "", nullptr);
    ASSERT_TRUE(page.ok()) << page.err().Message();
    // Each cycle fails its own entry with the reason; the listing goes on.
    ASSERT_EQ(Keys(*page), (std::vector<std::string>{"a/b/self", "a/b/up"}));
    for (const auto& e : page->ObjectInfo) {
      ASSERT_TRUE(e->Error()) << e->Key();
      EXPECT_EQ(e->Error().Message(), "cycle symlink, path:" + t.Path(e->Key()));
      // Without SkipCycleSymlink the error only describes the cycle and does not match
      // vfs::CycleSymlink. A caller that tests for that value therefore counts the entry as failed
      // and not as skipped.
      EXPECT_FALSE(base::Is(e->Error(), vfs::CycleSymlink));
      EXPECT_TRUE(e->IsSymlink());
    }
    EXPECT_NE(logs.out().text().find("cycle symlink: " + t.Path("a/b/self")), std::string::npos);
  }
  // With the key set both links stay on the page, but their error now matches vfs::CycleSymlink,
  // which is how a caller tells a cycle to skip from a real failure.
  ScopedConfig skip([](config::Task& task) { task.SkipCycleSymlink = true; });
  auto page = fs.List(kCtx, "a/b", "", nullptr);
  ASSERT_TRUE(page.ok()) << page.err().Message();
  ASSERT_EQ(Keys(*page), (std::vector<std::string>{"a/b/self", "a/b/up"}));
  for (const auto& e : page->ObjectInfo) {
    EXPECT_TRUE(base::Is(e->Error(), vfs::CycleSymlink)) << e->Key();
    EXPECT_TRUE(e->IsSymlink());
  }
}

TEST(LocalFsTest, LinksToTheRootAreNoCyclesAndLinksAboveAreNotFollowed) {
  TempTree t;
  t.Mkdir("a");
  t.Mkdir("a/b");
  t.Link(t.root(), "a/toroot");        // the root itself
  t.Link(t.base(), "a/above");         // the directory holding the root
  t.Link("/", "a/top");                // the file-system root
  t.Link("b", "a/sideways");           // a child directory, not an ancestor
  Fs fs(t.root());
  auto page = fs.List(kCtx, "a", "", nullptr);
  ASSERT_TRUE(page.ok()) << page.err().Message();
  // a/toroot leads to an ancestor of the listed directory, yet it is no cycle because that
  // ancestor is the root itself. a/sideways reaches a directory that is not an ancestor, so it too
  // is a plain directory entry.
  EXPECT_EQ(Keys(*page),
            (std::vector<std::string>{"a/above", "a/b", "a/sideways", "a/top", "a/toroot"}));
  for (const auto& e : page->ObjectInfo) {
    EXPECT_FALSE(e->Error()) << e->Key();
    // Links that lead out of the root describe themselves: not directories to descend.
    const bool outside = e->Key() == "a/above" || e->Key() == "a/top";
    EXPECT_EQ(e->IsDir(), !outside) << e->Key();
    if (outside) {
      EXPECT_TRUE(e->IsSymlink()) << e->Key();
      EXPECT_NE(static_cast<const Entry*>(e.get())->Mode() & ModeSymlink, 0u) << e->Key();
    }
  }
  // A link directly in the root to the root itself.
  t.Link(".", "here");
  // The link and the directory it names are both the root here, the closest a link can come to a
  // cycle without being reported as one. It stays a directory entry that is also marked as a
  // symlink.
  auto top = fs.List(kCtx, "", "", nullptr);
  ASSERT_TRUE(top.ok()) << top.err().Message();
  const vfs::ObjectInfo* here = Find(*top, "here");
  ASSERT_NE(here, nullptr);
  EXPECT_FALSE(here->Error());
  EXPECT_TRUE(here->IsDir());
  EXPECT_TRUE(here->IsSymlink());
}

// With an empty base path there is no root at which a walk up the parents could stop, so
// checkSymlinkCycle has to end by itself, both for absolute paths and for one that begins with
// "../".
TEST(LocalFsTest, CycleCheckEndsForAnEmptyRoot) {
  TempTree t;
  t.Mkdir("a");
  t.Mkdir("a/b");
  t.Mkdir("a/c");
  t.Link("..", "a/b/up");
  t.Link("/", "a/b/top");
  t.Link("../c", "a/b/side");
  // The same link by a path relative to the working directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string relative;
  // Adds one "../" for each component of the working directory. For "/a/b" both slashes count and
  // give "../../"; for "/" the one slash is the last character and gives nothing. The absolute
  // path without its leading "/" then completes the relative one.
  for (const char* p = cwd; *p != '\0'; p++) {
    if (*p == '/' && p[1] != '\0') relative += "../";
  }
  relative += t.Path("a/b/side").substr(1);
  Fs fs("");
  struct Case {
    std::string path;
    bool cycle;
  };
  const std::vector<Case> cases = {
      {t.Path("a/b/up"), true},
      {t.Path("a/b/top"), false},
      {t.Path("a/b/side"), false},
      {relative, false},
  };
  for (const Case& c : cases) {
    // Run on another thread so that an endless walk fails the test instead of hanging it.
    // The thread is detached so that a hung walk cannot block the test's end.
    auto task = std::make_shared<std::packaged_task<base::Result<bool>()>>(
        [walker = std::make_shared<Fs>(""), path = c.path] { return walker->checkSymlinkCycle(path); });
    auto run = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.path;
    // The wait above returned ready, so get cannot block here.
    auto got = run.get();
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.err().Message();
    EXPECT_EQ(*got, c.cycle) << c.path;
  }

  // Without a base path an absolute key would reach any file: every call refuses it.
  auto page = fs.List(kCtx, t.Path("a/b"), "", nullptr);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(vfs::AsWrapError(page.err())->Action, Fail);
  EXPECT_NE(page.err().Message().find("is absolute and the base path is empty"), std::string::npos);
}

TEST(LocalFsTest, SpecialFilesAreListedAndUnsupported) {
  TempTree t;
  ASSERT_EQ(mkfifo(t.Path("fifo").c_str(), 0644), 0);
  // mkfifo applies the umask to its mode, so 0644 could become 0600. The expected reasons below
  // spell out the exact permissions, which is why the modes are set again with chmod here and for
  // the socket and the device.
  chmod(t.Path("fifo").c_str(), 0644);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = t.Path("sock");
  // sun_path is a short fixed array. Strictly less leaves room for the terminating NUL that strcpy
  // writes, so a long temporary directory fails the test here and does not overrun the array.
  ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the socket does not remove its name: the file that bind created stays in the directory
  // and is what the listing finds.
  close(s);
  chmod(sockPath.c_str(), 0755);
  // Creating a device node needs privileges that the test may not have. The device case is added
  // to the table only when mknod succeeded, so an ordinary user still runs the other cases.
  bool haveDevice = mknod(t.Path("dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (haveDevice) chmod(t.Path("dev").c_str(), 0666);
  t.File("plain");

  Fs fs(t.root());
  auto page = fs.List(kCtx, "", "", nullptr);
  ASSERT_TRUE(page.ok());
  struct Case {
    std::string key;
    bool unsupported;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"fifo", true, "unsupport file mode: prw-r--r--"},
      {"sock", true, "unsupport file mode: Srwxr-xr-x"},
      {"plain", false, ""},
  };
  if (haveDevice) cases.push_back({"dev", true, "unsupport file mode: Dcrw-rw-rw-"});
  for (const Case& c : cases) {
    const vfs::ObjectInfo* e = Find(*page, c.key);
    ASSERT_NE(e, nullptr) << c.key;
    auto [unsupported, reason] = e->IsUnSupportTransfer();
    EXPECT_EQ(unsupported, c.unsupported) << c.key;
    if (c.unsupported) {
      EXPECT_EQ(reason, c.reason) << c.key;
    }
  }
}

TEST(LocalFsTest, FileVanishingDuringListing) {
  TempTree t;
  for (const char* n : {"a", "b", "c"}) t.File(n);
  Fs fs(t.root());
  // The hook runs after the directory's names were read and before the entries are stat-ed, so b
  // is a name the listing holds for a file that no longer exists.
  fs.afterReadNamesForTest = [&] { unlink(t.Path("b").c_str()); };
  {
    testing_util::ScopedLogCapture logs;
    auto page = fs.List(kCtx, "", "", nullptr);
    ASSERT_TRUE(page.ok());
    // The full mode drops the vanished file and logs it: a file deleted while the listing runs is
    // not an error of the page.
    EXPECT_EQ(Keys(*page), (std::vector<std::string>{"a", "c"}));
    EXPECT_NE(logs.out().text().find("Lstat object not exist: " + t.Path("b") + ", err:lstat " +
                                     t.Path("b") + ": no such file or directory"),
              std::string::npos)
        << logs.out().text();
  }
  // The hook is still set and removes b again during the next listing, so the file has to exist
  // once more.
  t.File("b");
  ScopedConfig simple([](config::Task& task) { task.UseSimpleList = true; });
  auto page = fs.List(kCtx, "", "", nullptr);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(Keys(*page), (std::vector<std::string>{"a", "b", "c"}));
  // In the simple mode the vanished file keeps its place in the order, index 1 between a and c,
  // and carries the not-exist error; its neighbours are unaffected.
  EXPECT_TRUE(IsNotExist(page->ObjectInfo[1]->Error()));
  EXPECT_FALSE(page->ObjectInfo[0]->Error());
}

TEST(LocalFsTest, ManyEntriesKeepNameOrderWithAnyPoolSize) {
  TempTree t;
  std::vector<std::string> want;
  for (int i = 0; i < 700; i++) {
    char name[16];
    // The padding makes byte order the same as number order: "f0009" sorts before "f0010", while
    // "f9" would sort after "f10". That lets want be built in the loop without sorting.
    std::snprintf(name, sizeof name, "f%04d", i);
    t.File(name);
    want.push_back(name);
  }
  Fs fs(t.root());
  // The pool sizes run from a single worker to more workers than the 700 entries. The order must
  // come from the names and not from which stat finishes first.
  for (int64_t workers : {1, 3, 50, 1000}) {
    ScopedConfig cfg([workers](config::Task& task) { task.ScannerStatConcurrency = workers; });
    auto page = fs.List(kCtx, "", "", nullptr);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(Keys(*page), want) << workers;
    // f0349 is at index 349 and a marker is exclusive, so the rest starts at index 350 and holds
    // 350 names.
    auto rest = fs.List(kCtx, "", "f0349", nullptr);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(Keys(*rest), std::vector<std::string>(want.begin() + 350, want.end())) << workers;
  }
}

// What a plain lstat of each name says, compared with what both listing modes and every pool
// size build over seeded random trees: names with and without extensions, sizes, and
// modification times before and after the epoch with their nanoseconds.
TEST(LocalFsTest, ListingsAgreeWithPlainStatsOverSeededTrees) {
  // The seeds are fixed, so a failure can be repeated, and the trace names the seed that caused
  // it.
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TempTree t;
    const char* exts[] = {"", ".txt", ".json", ".tar.gz", ".", ".JPG", "-x"};
    std::vector<std::string> dirs = {""};
    for (int d = 0; d < 3; d++) {
      dirs.push_back("d" + std::to_string(d));
      t.Mkdir(dirs.back());
    }
    for (const std::string& dir : dirs) {
      // The top directory gets 600 files and each of the others 0 to 79, so small and even empty
      // directories can occur beside a large one.
      const int files = dir.empty() ? 600 : static_cast<int>(rng() % 80);
      for (int i = 0; i < files; i++) {
        // At least one digit follows the first character, so a name that begins with '.' can never
        // be "." or "..". The eight letters match the modulus, which keeps the string's
        // terminating NUL from being picked.
        std::string name = std::string(1, static_cast<char>("AaZz0_-."[rng() % 8])) +
                           std::to_string(rng() % 100000) + exts[rng() % 7];
        const std::string rel = dir.empty() ? name : dir + "/" + name;
        t.File(rel, std::string(rng() % 5, 'x'));
        struct timespec times[2];
        // Gives seconds from -1000000000 to 2999999999, on both sides of the epoch and beyond the
        // signed 32-bit limit of 2147483647. The cast comes before the subtraction, since in
        // unsigned arithmetic the early times would wrap to large positive ones.
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(rng() % 4000000000u) - 1000000000;
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(rng() % 1000000000u);
        // The times are set after the content is written, because writing would move the
        // modification time to the present.
        ASSERT_EQ(utimensat(AT_FDCWD, t.Path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      }
    }
    Fs fs(t.root());
    for (const std::string& dir : dirs) {
      // The expected page: sorted names and their lstat.
      std::vector<std::string> names;
      // The names are read back from disk and not collected while the files are made: the random
      // names can repeat, and the top directory also holds the three subdirectories.
      for (const auto& e : std::filesystem::directory_iterator(t.Path(dir))) {
        names.push_back(e.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      for (int64_t workers : {1, 7, 50}) {
        for (bool simple : {false, true}) {
          SCOPED_TRACE(dir + (simple ? " simple" : " full") + " workers " + std::to_string(workers));
          ScopedConfig cfg([&](config::Task& task) {
            task.ScannerStatConcurrency = workers;
            task.UseSimpleList = simple;
          });
          auto page = fs.List(kCtx, dir, "", nullptr);
          ASSERT_TRUE(page.ok());
          ASSERT_EQ(page->ObjectInfo.size(), names.size());
          for (size_t i = 0; i < names.size(); i++) {
            const vfs::ObjectInfo& e = *page->ObjectInfo[i];
            const std::string rel = dir.empty() ? names[i] : dir + "/" + names[i];
            struct stat st;
            ASSERT_EQ(lstat(t.Path(rel).c_str(), &st), 0);
            // Times before the epoch have negative seconds with positive nanoseconds. Half a
            // second before it is tv_sec -1 and tv_nsec 500000000, so ns is -500000000 and the
            // ETag of a 3-byte file is "-500000000-3". The entry must give back -1 and 500000000;
            // division that truncates towards zero would give 0 and -500000000.
            const int64_t ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            EXPECT_EQ(e.Key(), rel);
            EXPECT_FALSE(e.Error());
            EXPECT_EQ(e.IsDir(), S_ISDIR(st.st_mode)) << rel;
            EXPECT_EQ(e.Size(), st.st_size) << rel;
            EXPECT_EQ(e.ModTime().Unix(), st.st_mtim.tv_sec) << rel;
            EXPECT_EQ(e.ModTime().Nanosecond(), st.st_mtim.tv_nsec) << rel;
            const vfs::FileOption o = e.FileOption();
            EXPECT_EQ(o.ETag.value_or("none"), std::to_string(ns) + "-" + std::to_string(st.st_size)) << rel;
            EXPECT_EQ(o.ContentType.value_or("none"), common::MimeTypeFromName(names[i])) << rel;
          }
        }
      }
    }
  }
}

// A key that IsCleanRelative passes is taken as it is: it must be exactly what cleaning makes
// of it, and a relative path that stays below the root. Random keys over the characters that
// matter ("/", ".", a name byte) against base::path::Clean.
TEST(LocalFsTest, CleanRelativeKeysAreTheirOwnCleanedForm) {
  std::mt19937 rng(36);
  // The dot and the slash stand twice, so "..", "//" and "./" turn up often in keys of 0 to 8
  // characters. Even odds would spend more of the rounds on plain names.
  const char alphabet[] = {'/', '.', 'a', '.', '/', 'b'};
  size_t passed = 0;
  for (int i = 0; i < 200000; i++) {
    std::string key(rng() % 9, ' ');
    for (char& c : key) c = alphabet[rng() % sizeof alphabet];
    const std::string cleaned = base::path::Clean(key);
    const bool fast = IsCleanRelative(key);
    // The other way too: a key that cleaning leaves unchanged, relative and below the root,
    // is never sent the slow way.
    const bool same = cleaned == key && key[0] != '/' && key != "." && key != ".." &&
                      key.rfind("../", 0) != 0;
    ASSERT_EQ(fast, same) << "key \"" << key << "\" cleans to \"" << cleaned << "\"";
    if (fast) passed++;
  }
  // Guards against an empty comparison: if hardly any random key passed, the equality above would
  // hold without testing the accepting side.
  EXPECT_GT(passed, 1000u);
  for (const char* key : {"a", "a/b", "a.b/c..d", ".a/..b", "a/...", "d000/f000001.bin"}) {
    EXPECT_TRUE(IsCleanRelative(key)) << key;
  }
  for (const char* key : {"", ".", "..", "/a", "a/", "a//b", "./a", "a/./b", "a/..", "../a", "a/../b"}) {
    EXPECT_FALSE(IsCleanRelative(key)) << key;
  }
}

// HasLocalETag reads the two numbers of the text instead of formatting the stat's: it must
// accept exactly the text localETag makes. Random stats against their own ETag and texts near
// it (digits changed, added or dropped, leading zeros, signs, blanks, other separators).
TEST(LocalFsTest, ETagCheckAgreesWithTheFormattedETag) {
  std::mt19937_64 rng(36);
  const int64_t edges[] = {0, 1, -1, 9, 10, INT64_MAX, INT64_MIN, 1700000000123456789, -999};
  const std::string noise[] = {"0", "00", "-", "+", " ", "-0", "9", "1", "a", "--", "-00"};
  size_t accepted = 0;
  for (int i = 0; i < 100000; i++) {
    FileInfo info;
    // A third of the values are edge cases. The others are shifted right by 0 to 63 bits, which
    // keeps the sign and gives numbers of every length, where unshifted 64-bit values would nearly
    // all have 18 or 19 digits.
    info.modTimeNs = rng() % 3 == 0 ? edges[rng() % 9] : static_cast<int64_t>(rng()) >> (rng() % 64);
    info.size = rng() % 3 == 0 ? edges[rng() % 9] : static_cast<int64_t>(rng() % 100000);
    std::string text = localETag(info);
    switch (rng() % 5) {
      case 0:
        break;  // the ETag itself
      case 1:
        // The position can equal the size, so noise is also appended at the end, where a parser
        // that stops after the second number would overlook it.
        text.insert(rng() % (text.size() + 1), noise[rng() % 11]);
        break;
      case 2:
        // The shortest ETag is "0-0", three characters, so the position is always valid; erase
        // cuts the count short when fewer characters remain.
        text.erase(rng() % text.size(), 1 + rng() % 2);
        break;
      case 3:
        text[rng() % text.size()] = "0123456789-+ x"[rng() % 14];
        break;
      default: {
        FileInfo other = info;
        int64_t& n = rng() % 2 ? other.size : other.modTimeNs;
        n = n == INT64_MAX ? n - 1 : n + 1;  // one off, never overflowing
        text = localETag(other);
      }
    }
    // The expected answer comes from comparing texts and not from the case taken, because a change
    // can leave the ETag as it was: case 3 may replace a '1' by a '1', and adding "0" next to a
    // zero is only sometimes wrong in value but not in text.
    const bool want = text == localETag(info);
    ASSERT_EQ(HasLocalETag(info, text), want) << "\"" << text << "\" against " << localETag(info);
    if (want) accepted++;
  }
  // The untouched case alone makes up about a fifth of the 100000 rounds, so a count this low
  // would mean that the accepting side was hardly tested.
  EXPECT_GT(accepted, 10000u);
  FileInfo zero;
  // Many of these give 0 and 0 when read as numbers, such as "00-0", "-0-0" or "+0-0", but
  // formatting a zero never yields them. Accepting one would break the rule that the check agrees
  // with the text of localETag.
  for (const char* text : {"", "-", "0", "0-", "-0", "00-0", "0-00", "+0-0", "0-+0", "0 -0", "0-0 ", "-0-0", "0--0"}) {
    EXPECT_FALSE(HasLocalETag(zero, text)) << text;
  }
  EXPECT_TRUE(HasLocalETag(zero, "0-0"));
}

// The content type and ETag of an entry, asked for by any number of threads at once and one
// after another with other extensions between: every call on every thread gives the options of
// the file as stat-ed.
TEST(LocalFsTest, EntryOptionsAreTheSameOnEveryCallAndThread) {
  TempTree t;
  t.Mkdir("d");
  t.File("d/page.html", "<p>");
  t.File("d/data.bin", "0123456789");
  t.File("d/other.HTML", "");
  t.File("d/more.html", "<b>");
  t.Link("data.bin", "d/link");
  Fs fs(t.root());
  for (const char* key : {"d/page.html", "d/data.bin", "d/link", "d/other.HTML", "d/more.html", "d/page.html"}) {
    SCOPED_TRACE(key);
    auto st = fs.Stat(kCtx, key);
    ASSERT_TRUE(st.ok());
    auto lst = fs.Lstat(kCtx, key);
    ASSERT_TRUE(lst.ok());
    for (const vfs::ObjectInfoPtr& e : {*st, *lst}) {
      // The content type follows the name in the key, even where Stat has followed a link: d/link
      // gets the type of the name "link", while its ETag comes from data.bin.
      const std::string type = common::MimeTypeFromName(base::path::Base(key));
      // Stat describes the link's target, Lstat the link itself.
      const std::string described = e == *st && std::string(key) == "d/link" ? "d/data.bin" : key;
      struct stat hs;
      ASSERT_EQ(lstat(t.Path(described).c_str(), &hs), 0);
      const std::string etag = std::to_string(int64_t(hs.st_mtim.tv_sec) * 1000000000 + hs.st_mtim.tv_nsec) +
                               "-" + std::to_string(hs.st_size);
      std::vector<std::thread> threads;
      // Sized before the threads start and not changed after, so each thread appends to its own
      // string without a lock. The strings are read once all threads have joined.
      std::vector<std::string> seen(8);
      for (int n = 0; n < 8; n++) {
        // n is captured by value because the loop goes on changing it while the threads run;
        // everything else is shared by reference and outlives them through the join below.
        threads.emplace_back([&, n] {
          for (int round = 0; round < 3; round++) {
            const vfs::FileOption o = e->FileOption();
            seen[n] += o.ContentType.value_or("none") + " " + o.ETag.value_or("none") + ";";
          }
        });
      }
      for (auto& th : threads) th.join();
      const vfs::FileOption o = e->FileOption();
      EXPECT_EQ(o.ContentType.value_or("none"), type);
      EXPECT_EQ(o.ETag.value_or("none"), etag);
      const std::string one = type + " " + etag + ";";
      // Each thread asked three times, so its text must be the same options three times over; one
      // differing answer in any round shows up here.
      for (const std::string& s : seen) EXPECT_EQ(s, one + one + one);
    }
  }
}

TEST(LocalFsTest, ConcurrentCallsOnOneBackend) {
  TempTree t;
  for (int i = 0; i < 200; i++) t.File("f" + std::to_string(i), std::to_string(i));
  t.Link("f1", "link");
  Fs fs(t.root());
  std::vector<std::thread> threads;
  // Each thread writes to its own slot and the main thread checks them after the join. A later
  // failure in the same thread replaces an earlier one, so the text names the last call that went
  // wrong.
  std::vector<std::string> failures(8);
  for (int n = 0; n < 8; n++) {
    threads.emplace_back([&, n] {
      for (int round = 0; round < 5; round++) {
        auto page = fs.List(kCtx, "", "", nullptr);
        // 201 is the 200 files and the link. The link leads to f1, whose content is the one
        // character "1", hence the size 1 expected from Stat below.
        if (!page.ok() || page->ObjectInfo.size() != 201) failures[n] = "list";
        auto st = fs.Stat(kCtx, "link");
        if (!st.ok() || (*st)->Size() != 1) failures[n] = "stat";
        auto open = fs.Open(kCtx, "f" + std::to_string(n), nullptr);
        if (!open.ok() || ReadBody(*open) != std::to_string(n)) failures[n] = "open";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

// The root is opened by the first call that finds it: a backend made before its root exists
// fails while it is missing and works once it is there; first calls from many threads at once
// all succeed.
TEST(LocalFsTest, RootOpenedByTheFirstCallThatFindsIt) {
  TempTree t;
  const std::string later = t.base() + "/later";
  Fs fs(later);
  // These first calls fail on the same Fs that must work later on, so a failed attempt to open the
  // root must not be remembered.
  auto missing = fs.Stat(kCtx, "f");
  ASSERT_FALSE(missing.ok());
  auto page = fs.List(kCtx, "", "", nullptr);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->ObjectInfo.size(), 1u);  // the root's own error entry
  EXPECT_TRUE(page->ObjectInfo[0]->Error());

  ASSERT_EQ(mkdir(later.c_str(), 0755), 0);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
  // so the three bytes are in the file before any thread starts.
  std::ofstream(later + "/f") << "abc";
  std::vector<std::thread> threads;
  std::vector<std::string> failures(8);
  // No call has found the root yet, so all eight threads may be the one that opens it; a thread
  // that loses this race must still get a working root.
  for (int n = 0; n < 8; n++) {
    threads.emplace_back([&, n] {
      auto st = fs.Stat(kCtx, "f");
      if (!st.ok() || (*st)->Size() != 3) failures[n] = "stat";
      auto open = fs.Open(kCtx, "f", nullptr);
      if (!open.ok() || ReadBody(*open) != "abc") failures[n] = "open";
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  auto listed = fs.List(kCtx, "", "", nullptr);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->ObjectInfo.size(), 1u);
  EXPECT_EQ(listed->ObjectInfo[0]->Key(), "f");
}

TEST(LocalFsTest, StatLstatAndMissingKeys) {
  TempTree t;
  t.File("f.txt", "hello");
  t.Link("f.txt", "l");
  Fs fs(t.root());

  auto st = fs.Stat(kCtx, "l");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ((*st)->Key(), "l");
  EXPECT_EQ((*st)->Size(), 5);
  // Stat describes the target under the key of the link: the key stays "l", the size is that of
  // "hello", and nothing marks it as a link. Lstat below gives the link itself.
  EXPECT_FALSE((*st)->IsSymlink());
  auto lst = fs.Lstat(kCtx, "l");
  ASSERT_TRUE(lst.ok());
  EXPECT_TRUE((*lst)->IsSymlink());

  // Both methods have the same signature, so one loop over member pointers holds them to the same
  // contract: a missing key is vfs::ErrorNotFound wrapped with Fail, so it is not tried again.
  for (auto call : {&Fs::Stat, &Fs::Lstat}) {
    auto missing = (fs.*call)(kCtx, "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(vfs::IsNotFound(missing.err()));
    const auto* w = vfs::AsWrapError(missing.err());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Action, Fail);
    EXPECT_EQ(w->RawError, vfs::ErrorNotFound);
  }
  // Open of a missing key gives the host's own error.
  auto open = fs.Open(kCtx, "nope", nullptr);
  ASSERT_FALSE(open.ok());
  EXPECT_TRUE(IsNotExist(open.err()));
  EXPECT_FALSE(vfs::IsNotFound(open.err()));
}

TEST(LocalFsTest, MapError) {
  EXPECT_FALSE(mapError({}));
  struct Case {
    base::Error err;
    kov_corelib::retrier::Action want;
  };
  // Errors of the host fail at once, even EIO; an error of unknown kind is worth another try. No
  // error stays no error, as checked above, and the wrapping must leave the message unchanged.
  const Case cases[] = {
      {vfs::ErrorNotFound, Fail},
      {NewPathError("stat", "/x", ENOENT), Fail},
      {NewPathError("stat", "/x", EACCES), Fail},
      {NewPathError("stat", "/x", EIO), Fail},
      {base::New("something else"), Retry},
  };
  for (const Case& c : cases) {
    base::Error m = mapError(c.err);
    const auto* w = vfs::AsWrapError(m);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Action, c.want) << c.err.Message();
    EXPECT_EQ(m.Message(), c.err.Message());
  }
}

TEST(LocalFsTest, OpenRangesAndETags) {
  TempTree t;
  t.File("data", "0123456789");
  Fs fs(t.root());
  auto st = fs.Stat(kCtx, "data");
  ASSERT_TRUE(st.ok());
  // FileOption returns its result by value, so the text is copied here before that temporary goes
  // away.
  const std::string etag = *(*st)->FileOption().ETag;

  struct Case {
    std::optional<int64_t> offset, length;
    std::string want;
  };
  // Offset 2 with length 3 reads the bytes 2, 3 and 4, "234". A length of 0 is an empty read and
  // differs from no length, which reads to the end. An offset beyond the ten bytes gives an empty
  // body and not an error.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "0123456789"},
      {2, 3, "234"},
      {0, 0, ""},
      {7, std::nullopt, "789"},
      {std::nullopt, 4, "0123"},
      {50, 5, ""},
  };
  for (const Case& c : cases) {
    vfs::OpenOption opt;
    opt.Offset = c.offset;
    opt.Length = c.length;
    opt.Etag = etag;
    auto r = fs.Open(kCtx, "data", &opt);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    EXPECT_EQ(r->ObjectInfo, nullptr);
    EXPECT_EQ(ReadBody(*r), c.want);
  }
  auto whole = fs.Open(kCtx, "data", nullptr);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(ReadBody(*whole), "0123456789");

  // An empty or stale ETag is refused with Retry.
  t.File("data", "changed content");
  // The new content has 15 bytes where the old had 10, so the ETags differ in the size part even
  // if both writes fall on the same timestamp. An Etag that is set but empty is still a condition
  // and not the absence of one.
  for (const std::string& expected : {std::string(), etag}) {
    vfs::OpenOption opt;
    opt.Etag = expected;
    auto r = fs.Open(kCtx, "data", &opt);
    ASSERT_FALSE(r.ok());
    const auto* w = vfs::AsWrapError(r.err());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Action, Retry);
    // rfind from position 0 can match only at the start, so this tests a prefix. The ETag after
    // "got " belongs to the new file and is left out of the comparison.
    EXPECT_EQ(r.err().Message().rfind("precondition failed: ETag mismatch (expected " + expected +
                                          ", got ",
                                      0),
              0u)
        << r.err().Message();
  }
}

TEST(LocalFsTest, KeysLeavingTheRootAreRefused) {
  TempTree t;
  t.Mkdir("in");
  t.File("in/ok", "fine");
  // The file really exists beside the root, so a key that got through would open it and the
  // refusal cannot be mistaken for a missing file.
  std::ofstream(t.base() + "/secret") << "outside";
  Fs fs(t.root());

  // Each key climbs out once cleaned: "in/../../secret" becomes "../secret". "in/../../root2"
  // names a sibling whose name begins with the name of the root, which a comparison of path
  // prefixes without a trailing "/" would let through.
  const std::vector<std::string> bad = {"../secret", "in/../../secret", "..", "in/../../root2",
                                        "../"};
  for (const std::string& key : bad) {
    auto checkRefused = [&key](const base::Error& err, const char* what) {
      const auto* w = vfs::AsWrapError(err);
      ASSERT_NE(w, nullptr) << what << " " << key << ": " << err.Message();
      EXPECT_EQ(w->Action, Fail) << what << " " << key;
      EXPECT_NE(err.Message().find("leaves the root"), std::string::npos) << err.Message();
    };
    auto st = fs.Stat(kCtx, key);
    ASSERT_FALSE(st.ok()) << key;
    checkRefused(st.err(), "Stat");
    auto lst = fs.Lstat(kCtx, key);
    ASSERT_FALSE(lst.ok()) << key;
    checkRefused(lst.err(), "Lstat");
    auto open = fs.Open(kCtx, key, nullptr);
    ASSERT_FALSE(open.ok()) << key;
    checkRefused(open.err(), "Open");
    auto list = fs.List(kCtx, key, "", nullptr);
    ASSERT_FALSE(list.ok()) << key;
    checkRefused(list.err(), "List");
  }
  // Keys that stay inside after cleaning are served.
  for (std::string key : {"in/ok", "in/../in/ok", "./in/ok", "/in/ok"}) {
    // A leading "/" is taken from the root of the backend, so "/in/ok" and "in/ok" are the same
    // file.
    auto r = fs.Open(kCtx, key, nullptr);
    ASSERT_TRUE(r.ok()) << key << ": " << r.err().Message();
    EXPECT_EQ(ReadBody(*r), "fine");
  }
  // An empty base path does not lift the rule: a key that climbs above the starting point is
  // refused here too.
  Fs rootless("");
  auto up = rootless.Stat(kCtx, "../x");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(vfs::AsWrapError(up.err())->Action, Fail);
}

TEST(LocalFsTest, KeysWithNulOrAbsoluteWithoutRootAreRefused) {
  TempTree t;
  t.Mkdir("in");
  t.File("in/ok", "fine");
  std::ofstream(t.base() + "/secret") << "outside";
  Fs fs(t.root());
  // Cleaned as a whole the key stays inside; the text up to the NUL names the secret.
  const std::string escape = std::string("../secret") + '\0' + "/../root/in/ok";
  // The NUL is appended as a char, because a string literal converted to std::string would end at
  // it. This key names an existing file up to the NUL and is refused all the same, so the byte
  // itself is the reason.
  const std::string plain = std::string("in/ok") + '\0';
  Fs rootless("");
  struct Case {
    Fs* fs;
    std::string key;
    const char* reason;
  } cases[] = {
      {&fs, escape, "holds a NUL byte"},
      {&fs, plain, "holds a NUL byte"},
      {&rootless, t.base() + "/secret", "is absolute and the base path is empty"},
      {&rootless, std::string("x") + '\0', "holds a NUL byte"},
  };
  // All four calls must refuse each key, with the reason in the message: a C function that takes a
  // path reads up to the first NUL and would act on another name than the one that was checked.
  for (const Case& c : cases) {
    auto refused = [&c](const base::Error& err, const char* what) {
      const auto* w = vfs::AsWrapError(err);
      ASSERT_NE(w, nullptr) << what << ": " << err.Message();
      EXPECT_EQ(w->Action, Fail) << what;
      EXPECT_NE(err.Message().find(c.reason), std::string::npos) << what << ": " << err.Message();
    };
    auto st = c.fs->Stat(kCtx, c.key);
    ASSERT_FALSE(st.ok());
    refused(st.err(), "Stat");
    auto lst = c.fs->Lstat(kCtx, c.key);
    ASSERT_FALSE(lst.ok());
    refused(lst.err(), "Lstat");
    auto open = c.fs->Open(kCtx, c.key, nullptr);
    ASSERT_FALSE(open.ok());
    refused(open.err(), "Open");
    auto list = c.fs->List(kCtx, c.key, "", nullptr);
    ASSERT_FALSE(list.ok());
    refused(list.err(), "List");
  }
}

TEST(LocalFsTest, LinksLeadingOutOfTheRootAreNeverFollowed) {
  TempTree t;
  t.Mkdir("in");
  t.File("in/ok", "fine");
  t.Mkdir("../outside");
  t.File("../outside/secret", "outside");
  t.Link(t.base() + "/outside/secret", "file_out");  // absolute, outside
  t.Link("../outside", "dir_out");                  // relative, outside
  t.Link("in/../../outside/secret", "climb_out");   // climbs out through a real directory
  t.Link(t.root() + "/in/ok", "abs_in");            // absolute, but inside
  t.Link("../in", "in/up_in");                      // climbs, and stays inside
  Fs fs(t.root());

  // The link is tried as the last component and in the middle of a path, since the walk must stop
  // at a link out of the root in either place.
  for (const char* key : {"file_out", "dir_out/secret", "climb_out", "dir_out"}) {
    auto open = fs.Open(kCtx, key, nullptr);
    ASSERT_FALSE(open.ok()) << key;
    const auto* w = vfs::AsWrapError(open.err());
    ASSERT_NE(w, nullptr) << key << ": " << open.err().Message();
    EXPECT_EQ(w->Action, Fail) << key;
    EXPECT_NE(open.err().Message().find("resolves outside the base path"), std::string::npos)
        << open.err().Message();
    auto st = fs.Stat(kCtx, key);
    ASSERT_FALSE(st.ok()) << key;
    EXPECT_EQ(vfs::AsWrapError(st.err())->Action, Fail) << key;
  }
  // Lstat describes the link itself, which lies inside.
  auto link = fs.Lstat(kCtx, "file_out");
  ASSERT_TRUE(link.ok()) << link.err().Message();
  EXPECT_TRUE((*link)->IsSymlink());
  for (const char* key : {"abs_in", "in/up_in/ok"}) {
    auto open = fs.Open(kCtx, key, nullptr);
    ASSERT_TRUE(open.ok()) << key << ": " << open.err().Message();
    EXPECT_EQ(ReadBody(*open), "fine") << key;
  }
  // Listing through a link out of the root: one failed entry, nothing of the outside.
  auto out = fs.List(kCtx, "dir_out", "", nullptr);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  ASSERT_EQ(Keys(*out), std::vector<std::string>{"dir_out"});
  EXPECT_TRUE(IsOutsideRoot(out->ObjectInfo[0]->Error()));
  // In the listing the outside links are entries of the links themselves.
  auto top = fs.List(kCtx, "", "", nullptr);
  ASSERT_TRUE(top.ok()) << top.err().Message();
  for (const char* key : {"file_out", "dir_out", "climb_out"}) {
    const vfs::ObjectInfo* e = Find(*top, key);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_FALSE(e->Error()) << key;
    EXPECT_FALSE(e->IsDir()) << key;
    EXPECT_TRUE(e->IsSymlink()) << key;
  }
  const vfs::ObjectInfo* absIn = Find(*top, "abs_in");
  ASSERT_NE(absIn, nullptr);
  // An absolute link whose target lies inside is followed: 4 is the length of "fine", where the
  // link's own size would be the length of its path.
  EXPECT_EQ(absIn->Size(), 4);
}

TEST(LocalFsTest, PathsLongerThanPathMaxAreListedAndRead) {
  TempTree t;
  // 20 directories of 250-byte names: about 5000 bytes below the root.
  const std::string name(250, 'd');
  std::string rel;
  int fd = open(t.root().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 20; i++) {
    // The tree is built one level at a time from a descriptor of the parent, because a single call
    // with the whole path would fail with ENAMETOOLONG. Each name stays below the 255-byte limit
    // common to Linux file systems.
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << strerror(errno);
    int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    rel += (rel.empty() ? "" : "/") + name;
  }
  int file = openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "bottom", 6), 6);
  close(file);
  close(fd);
  // Confirms the premise of the test: 20 names of 250 bytes with 19 slashes make 5019 bytes below
  // the root, against a PATH_MAX of 4096 on Linux.
  ASSERT_GT(t.root().size() + rel.size(), static_cast<size_t>(PATH_MAX));
  Fs fs(t.root());

  auto page = fs.List(kCtx, rel, "", nullptr);
  ASSERT_TRUE(page.ok()) << page.err().Message();
  ASSERT_EQ(Keys(*page), std::vector<std::string>{rel + "/deep.txt"});
  EXPECT_FALSE(page->ObjectInfo[0]->Error());
  EXPECT_EQ(page->ObjectInfo[0]->Size(), 6);
  auto st = fs.Stat(kCtx, rel + "/deep.txt");
  ASSERT_TRUE(st.ok()) << st.err().Message();
  EXPECT_EQ((*st)->Size(), 6);
  auto open = fs.Open(kCtx, rel + "/deep.txt", nullptr);
  ASSERT_TRUE(open.ok()) << open.err().Message();
  EXPECT_EQ(ReadBody(*open), "bottom");
}

// ---- Permission cases, run as an unprivileged user ----

// Runs check in a child process as user nobody (or as the current user when that is not root)
// and returns the child's report: empty when every check passed.
std::string RunUnprivileged(const std::function<std::string()>& check, bool* skipped) {
  *skipped = false;
  // The pipe carries the text of the report. The child has its own copy of memory, so strings and
  // test failures recorded there do not reach the parent.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0) {
      // The order matters: setuid comes last because it gives up the right to change groups, and
      // the supplementary groups are cleared since they could still grant access. Status 77 tells
      // the parent that the switch failed and that no check has run.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    }
    std::string report = check();
    if (!report.empty()) {
      ssize_t ignored = write(fds[1], report.data(), report.size());
      (void)ignored;
    }
    // _exit skips destructors and exit handlers, so the child neither removes the temporary tree
    // that the parent still uses nor flushes buffered output a second time.
    _exit(report.empty() ? 0 : 1);
  }
  // While the parent holds the write end open, the read loop would never see the end of the pipe.
  // Reading before waitpid matters too: a report larger than the pipe's buffer would block the
  // child while the parent waited for it.
  close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    *skipped = true;
    return "";
  }
  // A child killed by a signal has no exit status. It is reported as a failure, as is a bad status
  // without text below, so that an empty result means a clean run.
  if (!WIFEXITED(status)) return "child ended abnormally";
  if (WEXITSTATUS(status) != 0 && report.empty()) return "child failed without a report";
  return report;
}

TEST(LocalFsPermissionTest, UnreadableEntriesAsUnprivilegedUser) {
  TempTree t;
  t.Mkdir("locked");
  t.File("locked/inside", "x");
  // The file inside is created first, as the mode 0000 would keep an ordinary user from adding it
  // afterwards.
  chmod(t.Path("locked").c_str(), 0000);
  t.File("secret.txt", "s", 0000);
  t.Mkdir("noexec");
  t.File("noexec/f", "x");
  // Read permission without search permission: the names in the directory can be read, but a stat
  // of any of them fails.
  chmod(t.Path("noexec").c_str(), 0644);
  Fs fs(t.root());

  // Runs in the child, where gtest failures would be lost, so it collects text instead. Each
  // failure adds a line and the checks go on, which puts everything that went wrong into one
  // report.
  auto check = [&]() -> std::string {
    std::string report;
    auto fail = [&report](const std::string& m) { report += m + "\n"; };
    // Full mode: a directory that cannot be read is one failed entry.
    config::detail::SetConfigForTest(nullptr);
    auto full = fs.List(kCtx, "locked", "", nullptr);
    if (!full.ok()) {
      fail("full listing of an unreadable directory failed: " + full.err().Message());
    } else if (full->ObjectInfo.size() != 1 || full->ObjectInfo[0]->Key() != "locked" ||
               !IsPermission(full->ObjectInfo[0]->Error())) {
      fail("full listing did not give one permission error entry");
    }
    // Entries that cannot be stat-ed (no search permission) fail alone.
    auto noexecFull = fs.List(kCtx, "noexec", "", nullptr);
    if (!noexecFull.ok() || noexecFull->ObjectInfo.size() != 1 ||
        !IsPermission(noexecFull->ObjectInfo[0]->Error())) {
      fail("full listing of a directory without search permission");
    }
    // Simple mode: one error entry for the directory.
    auto cfg = std::make_shared<config::Config>();
    // The mode is switched through the global config of the child process; the parent's config is
    // not touched.
    cfg->Task.UseSimpleList = true;
    config::detail::SetConfigForTest(cfg);
    auto simple = fs.List(kCtx, "locked", "", nullptr);
    if (!simple.ok()) {
      fail("simple listing failed: " + simple.err().Message());
    } else if (simple->ObjectInfo.size() != 1 || simple->ObjectInfo[0]->Key() != "locked" ||
               !IsPermission(simple->ObjectInfo[0]->Error())) {
      fail("simple listing did not give one permission error entry");
    }
    // Entries of a directory without search permission: error entries in the simple mode.
    auto noexec = fs.List(kCtx, "noexec", "", nullptr);
    if (!noexec.ok() || noexec->ObjectInfo.size() != 1 ||
        !IsPermission(noexec->ObjectInfo[0]->Error())) {
      fail("simple listing of a directory without search permission");
    }
    config::detail::SetConfigForTest(nullptr);
    // Stat below it: a permission error with Fail.
    auto st = fs.Stat(kCtx, "noexec/f");
    // A Stat that succeeds is turned into null as well, so the one condition below covers success,
    // an unwrapped error, a wrong action and a wrong cause.
    const auto* w = st.ok() ? nullptr : vfs::AsWrapError(st.err());
    if (w == nullptr || w->Action != Fail || !IsPermission(w->RawError)) {
      fail("Stat of a key below a directory without search permission");
    }
    // Open of an unreadable file: the host's error, unchanged.
    auto open = fs.Open(kCtx, "secret.txt", nullptr);
    if (open.ok() || !IsPermission(open.err())) fail("Open of an unreadable file");
    return report;
  };
  bool skipped = false;
  std::string report = RunUnprivileged(check, &skipped);
  // GTEST_SKIP returns from the test, so the comparison below is reached only when the checks
  // really ran as an unprivileged user.
  if (skipped) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace backend::local
