// The analyze tool: walks a local directory once, without following symbolic links, adds up
// the bytes and the number of files below every directory and prints the tree with these
// totals, indented by depth, down to a chosen depth. The command's thread reads with a few
// helper threads and prints alone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/commands.h"
#include "cmd/progress_line.h"
#include "cmd/shared_out.h"
#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/base/thread.h"

namespace cmd {

namespace {

// One node of the tree: a directory with its children or a file (any entry that is not a
// directory). Totals count files only.
struct DirStats {
  std::string Name;
  bool IsFile = false;
  int64_t Size = 0;
  int64_t Count = 0;
  int64_t TotalSize = 0;
  int64_t TotalCount = 0;
  std::vector<DirStats> Children;  // in ascending byte order of their names once read
};

// What the walking threads share: the error stream and the entry count.
class Walk {
 public:
  explicit Walk(std::ostream& err) : err_(err) {}
  // A progress line.
  void Report(const std::string& line) { err_.Write(line); }
  // An entry that could not be read: the totals miss it, and the command fails at its end.
  void Fail(const std::string& line) {
    failures_.fetch_add(1, std::memory_order_relaxed);
    err_.Write(line);
  }
  void CountEntry() { entries_.fetch_add(1, std::memory_order_relaxed); }
  int64_t entries() const { return entries_.load(std::memory_order_relaxed); }
  int64_t failures() const { return failures_.load(std::memory_order_relaxed); }

 private:
  SharedOut err_;
  std::atomic<int64_t> entries_{0};
  std::atomic<int64_t> failures_{0};
};

// Directories read at once by analyze.
constexpr size_t kWalkThreads = 8;

// An open directory that the reads of its subdirectories open them relative to, so that a tree
// deeper than a path may name is walked whole. Closed with its last holder.
class DirFd {
 public:
  explicit DirFd(int fd) : fd_(fd) {}
  ~DirFd() {
    if (fd_ >= 0) close(fd_);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct PendingDir {
  DirStats* node;
  std::string path;                // for messages only: it may be longer than a path may be
  std::shared_ptr<DirFd> parent;   // null: path is opened as it is (the root)
};

// Reads one directory into node's children; the subdirectories come back, first name first.
std::vector<PendingDir> ReadDir(const PendingDir& d, Walk& w) {
  DirStats* node = d.node;
  const std::string& path = d.path;
  std::vector<PendingDir> subdirs;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = d.parent ? openat(d.parent->fd(), node->Name.c_str(), kFlags) : open(path.c_str(), kFlags);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    w.Fail(base::Sprintf("Error accessing %s: %v\n", path, base::PathErrorText("open", path, errno)));
    if (fd >= 0) close(fd);
    return subdirs;
  }
  const std::string prefix = path == "/" ? path : path + "/";
  int readErr = 0;
  for (;;) {
    errno = 0;
    dirent* e = readdir(dir);
    if (e == nullptr) {
      readErr = errno;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    w.CountEntry();
    DirStats child;
    child.Name = std::move(name);
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type != DT_DIR) {
      struct stat st;
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const std::string full = prefix + child.Name;
        w.Fail(base::Sprintf("Error accessing %s: %v\n", full, base::PathErrorText("lstat", full, errno)));
        continue;
      }
      isDir = S_ISDIR(st.st_mode);
      if (!isDir) {
        child.IsFile = true;
        child.Size = st.st_size;
        child.Count = 1;
      }
    }
    node->Children.push_back(std::move(child));
  }
  if (readErr != 0) {
    w.Fail(base::Sprintf("Error accessing %s: %v\n", path, base::PathErrorText("readdirent", path, readErr)));
  }
  std::sort(node->Children.begin(), node->Children.end(),
            [](const DirStats& a, const DirStats& b) { return a.Name < b.Name; });
  std::shared_ptr<DirFd> self;
  for (DirStats& child : node->Children) {
    if (child.IsFile) continue;
    if (!self) {
      int held = fcntl(dirfd(dir), F_DUPFD_CLOEXEC, 0);
      if (held < 0) {
        w.Fail(base::Sprintf("Error accessing %s: %v\n", path, base::PathErrorText("open", path, errno)));
        break;
      }
      self = std::make_shared<DirFd>(held);
    }
    subdirs.push_back({&child, prefix + child.Name, self});
  }
  closedir(dir);
  return subdirs;
}

// Reads the directories below root on a few threads: the stat calls of one directory wait on the
// file system, so several directories are read at once. Each node's children are written by the
// one thread that reads its directory, and are complete before any of them is handed on; the
// tree's order is by name whatever the order of reading. The depth costs no call stack.
class TreeWalker {
 public:
  explicit TreeWalker(Walk& w) : w_(w) {}

  void Run(DirStats* root, const std::string& path, size_t threads) {
    pending_.push_back({root, path, nullptr});
    std::vector<base::Thread> pool(threads > 1 ? threads - 1 : 0);
    for (base::Thread& t : pool) {
      if (t.Start([this] { work(); }, {.name = "analyze"})) break;  // fewer threads still finish
    }
    work();
    for (base::Thread& t : pool) t.Join();
  }

 private:
  void work() {
    for (;;) {
      PendingDir d;
      {
        std::unique_lock<std::mutex> lock(mu_);
        ready_.wait(lock, [this] { return !pending_.empty() || busy_ == 0; });
        if (pending_.empty()) return;  // nothing queued and nobody reading: the walk is over
        d = std::move(pending_.back());
        pending_.pop_back();
        ++busy_;
      }
      std::vector<PendingDir> subdirs = ReadDir(d, w_);
      d.parent.reset();  // the parent's descriptor closes once its last subdirectory is open
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending_.push_back(std::move(*it));
        --busy_;
      }
      ready_.notify_all();
    }
  }

  Walk& w_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<PendingDir> pending_;
  int busy_ = 0;
};

// Children before their parent, without recursion: a tree may be far deeper than a call stack.
void aggregate(DirStats* root) {
  std::vector<std::pair<DirStats*, bool>> todo{{root, false}};
  while (!todo.empty()) {
    auto [node, childrenDone] = todo.back();
    todo.pop_back();
    if (!childrenDone) {
      todo.push_back({node, true});
      for (DirStats& c : node->Children) todo.push_back({&c, false});
      continue;
    }
    node->TotalSize = node->Size;
    node->TotalCount = node->Count;
    for (const DirStats& c : node->Children) {
      node->TotalSize += c.TotalSize;
      node->TotalCount += c.TotalCount;
    }
  }
}

// Frees a tree level by level: the nodes' own destructors would recurse once per level.
void release(DirStats* root) {
  std::vector<std::vector<DirStats>> todo;
  todo.push_back(std::move(root->Children));
  while (!todo.empty()) {
    std::vector<DirStats> level = std::move(todo.back());
    todo.pop_back();
    for (DirStats& c : level) {
      if (!c.Children.empty()) todo.push_back(std::move(c.Children));
    }
  }
}

// The tree in pre-order down to depth, without recursion.
void printStats(std::ostream& out, const DirStats& root, int64_t depth, bool files) {
  std::vector<std::pair<const DirStats*, int64_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [node, level] = todo.back();
    todo.pop_back();
    if (level > depth || (node->IsFile && !files)) continue;
    out << base::Sprintf("%s[%s] %s - Total Size: %d, Total Objects: %d\n", std::string(2 * level, ' '),
                         node->IsFile ? "File" : "Dir ", node->Name, node->TotalSize, node->TotalCount);
    for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it) todo.push_back({&*it, level + 1});
  }
}

base::Result<std::string> Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return base::path::Clean(path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return base::New(base::PathErrorText("getwd", "", errno));
  return base::path::Clean(std::string(cwd) + "/" + path);
}

}  // namespace

base::Error runDu(sys::cli::Context& c) {
  const std::string path = c.String("path");
  if (path.empty()) return base::New("path is required");
  base::Result<std::string> abs = Absolute(path);
  if (!abs.ok()) return base::New(base::Sprintf("failed to get absolute path: %v", abs.err().Message()));
  struct stat st;
  if (stat(abs->c_str(), &st) != 0) {
    return base::New(base::Sprintf("failed to stat path: %v", base::PathErrorText("stat", *abs, errno)));
  }
  if (!S_ISDIR(st.st_mode)) {
    c.Out() << base::Sprintf("File: %s\nSize: %d\n", *abs, static_cast<int64_t>(st.st_size));
    return {};
  }
  DirStats root;
  root.Name = base::path::Base(*abs);
  c.Out() << base::Sprintf("Analyzing %s ...\n", *abs) << std::flush;

  Walk w(c.Err());
  // A long walk shows the number of entries read on a terminal.
  const bool showProgress = isatty(STDERR_FILENO) == 1;
  ProgressLine progress([&] { w.Report(base::Sprintf("\rEntries read: %d", w.entries())); });
  if (showProgress) (void)progress.Start();
  // A root that is a symbolic link passed the check above but is not entered.
  struct stat lst;
  if (lstat(abs->c_str(), &lst) == 0 && S_ISDIR(lst.st_mode)) TreeWalker(w).Run(&root, *abs, kWalkThreads);
  progress.Stop();
  if (showProgress) c.Err() << "\r\033[K" << std::flush;

  aggregate(&root);
  printStats(c.Out(), root, c.Int("depth"), c.Bool("files"));
  release(&root);
  if (w.failures() > 0) {
    return base::New(base::Sprintf("%d entries could not be read: the totals miss them", w.failures()));
  }
  return {};
}

}  // namespace cmd
