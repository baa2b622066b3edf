// The short ways of RootDir (a name of the root, or of a held directory directly below it,
// stat-ed or opened without resolving a path) against the long way (the path opened below the
// root) over seeded trees with links in and out of the root, and a held directory renamed away
// or replaced by a link between two calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/local/beneath.h"
#include "backend/local/fs.h"
#include "backend/vfs/errors.h"
#include "testing/temp_tree.h"

namespace backend::local {
namespace {

using testing_util::TempTree;

// The root as the backend gives it, with its "/".
std::unique_ptr<RootDir> OpenRoot(const std::string& root) {
  auto rd = RootDir::Open(root + "/");
  EXPECT_TRUE(rd.ok());
  return rd.ok() ? std::move(*rd) : nullptr;
}

// What a stat result says, errors by their text.
std::string Describe(const base::Result<FileInfo>& r) {
  if (!r.ok()) return std::string(IsOutsideRoot(r.err()) ? "outside: " : "error: ") + r.err().Message();
  return r->name + " size " + std::to_string(r->size) + " mode " + std::to_string(r->mode) +
         " mtime " + std::to_string(r->modSec) + "." + std::to_string(r->modNsec);
}

// The identity ("dev:ino") of what a stat describes.
std::string Identity(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The short way must say what the long way says, on the first use of a directory (long way),
// the second (the directory is opened) and later ones (the held directory is checked).
void ExpectAgreement(const RootDir& rd, const TempTree& t, const std::string& rel, bool openToo) {
  for (int round = 0; round < 3; round++) {
    for (bool follow : {true, false}) {
      SCOPED_TRACE(rel + (follow ? " stat" : " lstat") + " round " + std::to_string(round));
      EXPECT_EQ(Describe(rd.Stat(rel, follow)), Describe(rd.StatOpenedForTest(rel, follow)));
    }
    if (!openToo) continue;
    // Opened the short way, rel is the very file the long way opens (which, resolved inside
    // the root, is what the host finds under the full path); refused the short way, the long
    // way decides.
    const int fd = rd.OpenShortForTest(rel, O_RDONLY);
    if (fd < 0) continue;
    struct stat shortSt, hostSt;
    ASSERT_EQ(fstat(fd, &shortSt), 0);
    close(fd);
    ASSERT_TRUE(rd.OpenFile(rel).ok()) << rel << ": opened the short way only";
    ASSERT_EQ(stat(t.Path(rel).c_str(), &hostSt), 0) << rel;
    EXPECT_EQ(Identity(shortSt), Identity(hostSt)) << rel;
  }
}

TEST(RootDirTest, ShortWaysAgreeWithTheLongWayOverSeededTrees) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TempTree t;
    t.Mkdir("../outside");
    t.File("../outside/secret", "outside");
    t.Mkdir("../outside/sub");
    t.File("../outside/sub/secret", "deeper outside");
    std::vector<std::string> rels;  // every key asked for
    std::vector<std::string> dirs = {""};
    for (int d = 0; d < 4; d++) {
      dirs.push_back("d" + std::to_string(d));
      t.Mkdir(dirs.back());
    }
    t.Mkdir("d0/deep");
    t.File("d0/deep/f", "two levels");
    rels.insert(rels.end(), {"d0/deep", "d0/deep/f", "d0/deep/missing"});
    for (const std::string& dir : dirs) {
      const std::string prefix = dir.empty() ? "" : dir + "/";
      const int files = 3 + static_cast<int>(rng() % 6);
      for (int i = 0; i < files; i++) {
        const std::string rel = prefix + "f" + std::to_string(i);
        t.File(rel, std::string(rng() % 9, 'x'));
        rels.push_back(rel);
      }
      // Links of every kind, in the root and in the directories below it.
      const std::string up = dir.empty() ? ".." : "../..";
      const struct {
        std::string name, target;
      } links[] = {
          {"in_file", "f0"},
          {"in_dir", dir.empty() ? "d1" : "../d1"},
          {"abs_in", t.Path(prefix + "f1")},
          {"out_file", up + "/outside/secret"},
          {"out_dir", up + "/outside/sub"},
          {"abs_out", t.base() + "/outside/secret"},
          {"climb_out", std::string(dir.empty() ? "d1/../" : "../d1/../") + "../outside/secret"},
          {"climb_in", up + "/root/" + prefix + "f0"},
          {"dangling", "nowhere"},
          {"loop", "loop"},
      };
      for (const auto& l : links) {
        if (rng() % 4 == 0) continue;
        t.Link(l.target, prefix + l.name);
        rels.push_back(prefix + l.name);
        rels.push_back(prefix + l.name + "/secret");
        rels.push_back(prefix + l.name + "/f0");
      }
      rels.push_back(prefix + "missing");
      rels.push_back(prefix + "f0/below_a_file");
      rels.push_back(dir);
    }
    ASSERT_EQ(mkfifo(t.Path("d2/fifo").c_str(), 0644), 0);
    // Directories that are links themselves: their names take the long way.
    t.Link("d3", "dir_link");
    t.Link("../outside", "dir_out");
    rels.insert(rels.end(), {"dir_link/f0", "dir_link/in_file", "dir_out/secret", "dir_out/sub",
                             "missing_dir/f0", "f0/x"});

    auto rd = OpenRoot(t.root());
    ASSERT_NE(rd, nullptr);
    std::shuffle(rels.begin(), rels.end(), rng);
    for (const std::string& rel : rels) ExpectAgreement(*rd, t, rel, true);
    // A fifo is described, never opened (reading it would wait for a writer).
    ExpectAgreement(*rd, t, "d2/fifo", false);
  }
}

// A directory below the root, held since it was used, replaced between two calls: each call
// describes what the root holds under its name now, never the held directory where it went.
TEST(RootDirTest, HeldDirectoryReplacedBetweenTwoCalls) {
  struct Case {
    const char* name;
    // Replaces root/d (which holds f, 3 bytes) in tree t.
    void (*replace)(TempTree& t);
    const char* want;  // what Stat("d/f", true) describes afterwards, "outside" or a size
  };
  const Case cases[] = {
      {"moved out, a link to it in its place",
       [](TempTree& t) {
         ASSERT_EQ(rename(t.Path("d").c_str(), (t.base() + "/moved").c_str()), 0);
         t.Link(t.base() + "/moved", "d");
       },
       "outside"},
      {"moved out, a relative link to it in its place",
       [](TempTree& t) {
         ASSERT_EQ(rename(t.Path("d").c_str(), (t.base() + "/moved").c_str()), 0);
         t.Link("../moved", "d");
       },
       "outside"},
      {"moved out, nothing in its place",
       [](TempTree& t) { ASSERT_EQ(rename(t.Path("d").c_str(), (t.base() + "/moved").c_str()), 0); },
       "missing"},
      {"renamed inside, a new directory in its place",
       [](TempTree& t) {
         ASSERT_EQ(rename(t.Path("d").c_str(), t.Path("old").c_str()), 0);
         t.Mkdir("d");
         t.File("d/f", "seven!!");
       },
       "7"},
      {"renamed inside, a link to another directory inside in its place",
       [](TempTree& t) {
         ASSERT_EQ(rename(t.Path("d").c_str(), t.Path("old").c_str()), 0);
         t.Mkdir("e");
         t.File("e/f", "fiver");
         t.Link("e", "d");
       },
       "5"},
      {"a file in its place",
       [](TempTree& t) {
         ASSERT_EQ(rename(t.Path("d").c_str(), (t.base() + "/moved").c_str()), 0);
         t.File("d", "plain");
       },
       "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.Mkdir("d");
    t.File("d/f", "abc");
    auto rd = OpenRoot(t.root());
    ASSERT_NE(rd, nullptr);
    Fs fs(t.root());
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(Describe(rd->Stat("d/f", true)).rfind("f size 3 ", 0), 0u);
      ASSERT_TRUE(fs.Stat(base::Background(), "d/f").ok());
    }
    c.replace(t);
    for (bool follow : {true, false}) {
      EXPECT_EQ(Describe(rd->Stat("d/f", follow)), Describe(rd->StatOpenedForTest("d/f", follow)))
          << follow;
    }
    const std::string now = Describe(rd->Stat("d/f", true));
    const std::string want = c.want;
    if (want == "outside") {
      EXPECT_EQ(now.rfind("outside: ", 0), 0u) << now;
      auto st = fs.Stat(base::Background(), "d/f");
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.err().Message().find("resolves outside the base path"), std::string::npos)
          << st.err().Message();
      auto open = fs.Open(base::Background(), "d/f", nullptr);
      ASSERT_FALSE(open.ok());
      EXPECT_NE(open.err().Message().find("resolves outside the base path"), std::string::npos)
          << open.err().Message();
    } else if (want == "missing") {
      EXPECT_NE(now.find("no such file or directory"), std::string::npos) << now;
      auto st = fs.Stat(base::Background(), "d/f");
      ASSERT_FALSE(st.ok());
      EXPECT_TRUE(vfs::IsNotFound(st.err())) << st.err().Message();
    } else if (want == "not a directory") {
      EXPECT_NE(now.find("not a directory"), std::string::npos) << now;
    } else {
      EXPECT_EQ(now.rfind("f size " + want + " ", 0), 0u) << now;
      auto st = fs.Stat(base::Background(), "d/f");
      ASSERT_TRUE(st.ok());
      EXPECT_EQ((*st)->Size(), std::stoll(want));
    }
    const int fd = rd->OpenShortForTest("d/f", O_RDONLY);
    if (want == "outside" || want == "missing" || want == "not a directory") {
      EXPECT_LT(fd, 0);
    }
    if (fd >= 0) close(fd);
  }
}

// Many threads through more directories than are held, while one of them is renamed away and
// back: every answer is the file or its absence, and held directories are shared and
// dropped safely.
TEST(RootDirTest, ConcurrentShortWaysWhileADirectoryComesAndGoes) {
  TempTree t;
  const int dirs = static_cast<int>(DirHandles::MaxHandles()) + 44;
  for (int d = 0; d < dirs; d++) {
    t.Mkdir("d" + std::to_string(d));
    t.File("d" + std::to_string(d) + "/f", "abc");
  }
  auto rd = OpenRoot(t.root());
  ASSERT_NE(rd, nullptr);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = t.Path("d0"), b = t.Path("gone");
    for (int i = 0; i < 2000 && !stop; i++) {
      if (rename(a.c_str(), b.c_str()) != 0 || rename(b.c_str(), a.c_str()) != 0) break;
    }
  });
  std::vector<std::thread> threads;
  std::vector<std::string> failures(8);
  for (int n = 0; n < 8; n++) {
    threads.emplace_back([&, n] {
      std::mt19937 rng(n);
      for (int i = 0; i < 3000; i++) {
        const int d = rng() % 4 == 0 ? 0 : static_cast<int>(rng() % dirs);
        auto st = rd->Stat("d" + std::to_string(d) + "/f", true);
        if (st.ok() ? st->size != 3 : !IsNotExist(st.err())) failures[n] = Describe(st);
      }
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  swapper.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

}  // namespace
}  // namespace backend::local
