// The hdfsgo tool commands: stat, get and list against an HDFS cluster through the same HDFS
// reader the migration engine uses for HDFS sources. They run on their own, without the agent;
// requests carry no deadline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "backend/hdfs/fs.h"
#include "cmd/commands.h"
#include "lib/base/context.h"
#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/base/time.h"
#include "lib/sys/cli/output.h"
#include "lib/trace/log/logger.h"

namespace cmd {

namespace {

namespace log = trace::log;

base::Result<backend::vfs::FsReaderPtr> newHdfsFs(const sys::cli::Context& c) {
  const std::string fsURL = c.String("fs");
  if (!fsURL.empty()) {
    auto fs = backend::hdfs::NewFsFromURL(fsURL, c.String("user"));
    if (!fs.ok()) log::Errorf("new hdfs (go) client by fsURL failed, err: %v", fs.err());
    return fs;
  }
  auto fs = backend::hdfs::NewFs(c.String("addr"), c.String("user"), c.String("root"));
  if (!fs.ok()) log::Errorf("new hdfs (go) client failed, err: %v", fs.err());
  return fs;
}

std::string timeText(const base::Time& t) { return t.Format(base::RFC3339); }

// Writes n bytes at p to fd, naming the reason of a failed write.
base::Error writeAll(int fd, const std::string& out, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::New(base::PathErrorText("write", out, errno));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return nullptr;
}

// Writes the whole body into the open local file (unbuffered: each write that fails is seen
// here, none is left for a close nobody checks); the first failure of either side.
base::Error copyBody(base::Reader& body, int fd, const std::string& out) {
  std::string buf(1 << 20, '\0');
  for (;;) {
    base::IoResult r = body.Read(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
    if (r.n > 0) {
      if (base::Error err = writeAll(fd, out, buf.data(), r.n)) return err;
    }
    if (r.err == base::ErrEOF) return nullptr;
    if (r.err) return r.err;
  }
}

// Whether out names the file standard output writes to (--out /dev/stdout, /dev/fd/1, a file
// or a pipe): the bytes then go to the open standard output, never reopened (a reopening would
// cut a file appended to, `>> file`), and the download's report goes to standard error, so that
// the bytes stay alone.
bool namesStandardOutput(const std::string& out) {
  struct stat file {}, stdOut {};
  return ::stat(out.c_str(), &file) == 0 && ::fstat(STDOUT_FILENO, &stdOut) == 0 && file.st_dev == stdOut.st_dev &&
         file.st_ino == stdOut.st_ino;
}

// The local file: standard output itself (a copy of its descriptor, at its offset and in its
// mode) when out names it, else out created or truncated; -1 with errno on failure.
int openLocal(const std::string& out, bool* toStandardOutput) {
  *toStandardOutput = namesStandardOutput(out);
  if (*toStandardOutput) return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  return ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

base::Error runHdfsGoStat(sys::cli::Context& c) {
  auto fs = newHdfsFs(c);
  if (!fs.ok()) return fs.err();
  const std::string path = c.String("path");
  auto info = (*fs)->Stat(base::Background(), path);
  if (!info.ok()) {
    log::Errorf("stat failed, path: %s, err: %v", path, info.err());
    return info.err();
  }
  const auto& e = *info;
  c.Out() << base::Sprintf("Key: %s\n", e->Key()) << base::Sprintf("Size: %d\n", e->Size())
          << base::Sprintf("ModTime: %s\n", timeText(e->ModTime())) << base::Sprintf("IsDir: %v\n", e->IsDir())
          << base::Sprintf("IsSymlink: %v\n", e->IsSymlink());
  return nullptr;
}

base::Error runHdfsGoGet(sys::cli::Context& c) {
  auto fs = newHdfsFs(c);
  if (!fs.ok()) return fs.err();
  const std::string path = c.String("path");
  const std::string out = c.String("out");
  if (out.empty()) return base::New("out is required");
  auto opened = (*fs)->Open(base::Background(), path, nullptr);
  if (!opened.ok()) {
    log::Errorf("open failed, path: %s, err: %v", path, opened.err());
    return opened.err();
  }
  std::unique_ptr<base::ReadCloser> body = std::move(opened->Body);
  base::Error err;
  bool toStandardOutput = false;
  const int fd = openLocal(out, &toStandardOutput);
  if (fd < 0) {
    err = base::New(base::PathErrorText("open", out, errno));
    log::Errorf("create local file failed, out: %s, err: %v", out, err);
  } else {
    err = copyBody(*body, fd, out);
    // The local file closes first, then the body; a failed close loses data as a write would.
    if (::close(fd) != 0 && !err) err = base::New(base::PathErrorText("close", out, errno));
    if (err) log::Errorf("download failed, path: %s, err: %v", path, err);
  }
  body->Close();
  if (err) return err;
  // The downloaded file is the result: a standard output that does not take the report is told
  // on standard error, and the download still succeeds.
  const std::string report = base::Sprintf("Downloaded %s -> %s\n", path, out);
  if (toStandardOutput) {
    c.Err() << report;
  } else {
    sys::cli::PrintNotice(c.Out(), c.Err(), report);
  }
  return nullptr;
}

base::Error runHdfsGoList(sys::cli::Context& c) {
  auto fs = newHdfsFs(c);
  if (!fs.ok()) return fs.err();
  const std::string dir = c.String("dir");
  auto page = (*fs)->List(base::Background(), dir, c.String("marker"), nullptr);
  if (!page.ok()) {
    log::Errorf("list failed, dir: %s, err: %v", dir, page.err());
    return page.err();
  }
  for (const auto& e : page->ObjectInfo) {
    c.Out() << base::Sprintf("Type: %s\tKey: %s\tSize: %d\tModTime: %s\n", e->IsDir() ? "dir" : "file", e->Key(),
                             e->Size(), timeText(e->ModTime()));
  }
  return nullptr;
}

}  // namespace cmd
