#include "lib/metrics_core/logs/writers/writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/base/regular_file.h"
#include "lib/base/thread.h"
#include "lib/base/time.h"

namespace metrics_core::logs::writers {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 8192;
constexpr size_t kFlushBeforeAbove = 4096;
// Lines kept while the file cannot be written; beyond this the buffer is dropped.
constexpr size_t kMaxPendingBytes = 1 << 20;
constexpr auto kFlushInterval = std::chrono::seconds(5);
constexpr std::string_view kDateLayout = "2006-01-02_15";

base::Error WriteAll(int fd, const char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::New(base::Sprintf("write failed: %s", base::ErrnoText(errno)));
    done += static_cast<size_t>(w);
  }
  return nullptr;
}

// mkdir -p with 0755 for the directories it creates.
base::Error MakeDirs(const fs::path& dir) {
  if (dir.empty()) return nullptr;
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::New(base::Sprintf("mkdir %s: %s", at.string(), base::ErrnoText(errno)));
    }
  }
  return nullptr;
}

std::function<void(const std::string&)>& refusedFileNotice() {
  static std::function<void(const std::string&)> notice;
  return notice;
}

}  // namespace

void SetRefusedFileNotice(std::function<void(const std::string& text)> notice) {
  refusedFileNotice() = std::move(notice);
}

base::Result<size_t> ConsoleWriter::Write(std::span<const uint8_t> line) {
  std::string out = prefix_;
  out.append(reinterpret_cast<const char*>(line.data()), line.size());
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  if (base::Error err = WriteAll(1, out.data(), out.size())) return err;
  return out.size();
}

struct FileWriter::State {
  std::string filename;
  RotationWindow window = Daily;
  int fileCountLimit = 0;
  const base::Clock* clock = nullptr;

  std::mutex rotateMu;  // the rotation check; taken before bufMu
  base::Time currentTimeSeg;
  bool haveFile = false;
  std::string openName;  // the dated name of the file opened last
  int64_t nameLookSecond = 0;  // the second (of the clock) of the last look at openName
  std::set<std::string> refused;  // refusals told since a file last opened, each once

  std::mutex bufMu;  // the buffer and the file
  int fd = -1;
  std::string buf;
  bool broken = false;  // a write to the file failed: the next line reopens it

  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stopping = false;
  bool closed = false;
  base::Thread flusher;

  base::Result<std::string> TimedName(base::Time now) const {
    std::error_code ec;
    fs::path abs = fs::absolute(filename, ec);
    if (ec) return base::New(base::Sprintf("absolute path of %s: %s", filename, ec.message()));
    return abs.string() + "." + now.Local().Format(kDateLayout);
  }

  base::Result<int> OpenFile(base::Time now) {
    base::Result<std::string> name = TimedName(now);
    if (!name.ok()) return name.err();
    if (base::Error err = MakeDirs(fs::path(*name).parent_path())) return err;
    // Opened under the rotation lock that every logging thread takes: a FIFO or a planted link
    // at the dated name is refused at once, never waited on or followed; a file with other
    // (hard) links gets a new file at the name, which the other names never see.
    base::Result<int> opened = base::OpenRegularFile(*name, O_WRONLY | O_CREAT | O_APPEND, {.replaceLinked = true});
    if (!opened.ok()) return opened.err();
    int fd = *opened;
    // Only a link of ours is replaced: a regular file at the path stays as it is.
    struct stat st;
    if (::lstat(filename.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(filename.c_str());
    std::string target = fs::path(*name).filename().string();
    [[maybe_unused]] int rc = ::symlink(target.c_str(), filename.c_str());
    openName = *name;
    return fd;
  }

  // Whether the open file gives way to the file at its dated name (base::MovesOnAtName): another
  // process's writer of this log put a new file there, or a backup linked the open file.
  bool MovesOnAtName() {
    if (openName.empty()) return false;
    std::lock_guard<std::mutex> b(bufMu);
    return fd >= 0 && base::MovesOnAtName(fd, openName);
  }

  // Under rotateMu: moves to a new file at the dated name of the open file when MovesOnAtName
  // says so; the lines still held go there too, none into the file left behind.
  base::Error FollowName() {
    if (!haveFile || !MovesOnAtName()) return nullptr;
    base::Result<int> fd = OpenFile(currentTimeSeg);
    if (!fd.ok()) {
      NoteRefused(fd.err());
      return fd.err();
    }
    SwitchTo(*fd, false);
    refused.clear();
    return nullptr;
  }

  // The name is looked at once a second at most by the lines (CheckRotate), and before the
  // buffer goes out at each flush tick and explicit flush; never at every line.
  void LookAtName() {
    std::lock_guard<std::mutex> lk(rotateMu);
    nameLookSecond = clock->Now().Unix();
    (void)FollowName();
  }

  bool RotationDue(base::Time now) const {
    if (!haveFile) return true;
    base::Time a = now.Local(), b = currentTimeSeg.Local();
    switch (window) {
      case Daily: return a.YearDay() != b.YearDay();
      case Hourly: return a.Hour() != b.Hour() || a.YearDay() != b.YearDay();
      default: return false;
    }
  }

  base::Error CheckRotate() {
    std::lock_guard<std::mutex> lk(rotateMu);
    base::Time now = clock->Now();
    bool reopen;
    {
      std::lock_guard<std::mutex> b(bufMu);
      reopen = broken;
    }
    bool due = RotationDue(now);
    if (!due && !reopen) {
      if (now.Unix() == nameLookSecond) return nullptr;
      nameLookSecond = now.Unix();
      return FollowName();
    }
    base::Result<int> fd = OpenFile(now);
    if (fd.ok()) {
      SwitchTo(*fd);
      currentTimeSeg = now;
      nameLookSecond = now.Unix();
      haveFile = true;
      refused.clear();
    } else {
      NoteRefused(fd.err());
    }
    if (due) CleanFiles(fileCountLimit);
    return fd.ok() ? nullptr : fd.err();
  }

  // A file that cannot be opened is told once, on standard error and through the notice; the
  // lines go on waiting for a file (or into the one still open).
  void NoteRefused(const base::Error& err) {
    constexpr size_t kMaxRemembered = 64;
    if (refused.size() >= kMaxRemembered || !refused.insert(err.Message()).second) return;
    const std::string text = base::Sprintf("metrics log file %s cannot be opened: %s", filename, err.Message());
    std::fprintf(stderr, "%s\n", text.c_str());
    if (const auto& notice = refusedFileNotice()) notice(text);
  }

  // Points the buffer at the new file; what the old file would not take (or, without flushOld,
  // every line held) goes to the new one.
  void SwitchTo(int newFd, bool flushOld = true) {
    std::lock_guard<std::mutex> lk(bufMu);
    if (fd >= 0 && !broken && flushOld) FlushLocked();
    if (fd >= 0) ::close(fd);
    fd = newFd;
    broken = false;
  }

  base::Error FlushLocked() {
    if (buf.empty()) return nullptr;
    if (fd < 0) return base::New("no log file open");
    base::Error err = WriteAll(fd, buf.data(), buf.size());
    if (err) {
      broken = true;
      if (buf.size() > kMaxPendingBytes) buf.clear();
      return err;
    }
    buf.clear();
    return nullptr;
  }

  base::Result<size_t> BufferedWrite(std::span<const uint8_t> line) {
    std::lock_guard<std::mutex> lk(bufMu);
    if (line.size() + buf.size() > kFlushBeforeAbove) FlushLocked();
    const char* p = reinterpret_cast<const char*>(line.data());
    if (buf.size() + line.size() > kBufferSize) {
      if (base::Error err = FlushLocked()) {
        // The file refuses: the line waits with the others for the next flush, up to
        // kMaxPendingBytes; past that the waiting lines are dropped.
        if (buf.size() + line.size() + 1 > kMaxPendingBytes) {
          buf.clear();
          return err;
        }
        buf.append(p, line.size());
        if (line.empty() || line.back() != '\n') buf.push_back('\n');
        return line.size();
      }
    }
    if (line.size() >= kBufferSize && fd >= 0 && !broken) {
      if (base::Error err = WriteAll(fd, p, line.size())) {
        broken = true;
        return err;
      }
    } else {
      buf.append(p, line.size());
    }
    if (line.empty() || line.back() != '\n') buf.push_back('\n');
    return line.size();
  }

  void FlushLoop() {
    std::unique_lock<std::mutex> lk(stopMu);
    while (!stopCv.wait_for(lk, kFlushInterval, [&] { return stopping; })) {
      lk.unlock();
      LookAtName();
      {
        std::lock_guard<std::mutex> b(bufMu);
        if (base::Error err = FlushLocked()) {
          std::fprintf(stderr, "log writes file error: %s", err.Message().c_str());
        }
      }
      lk.lock();
    }
  }

  // Keeps the n newest regular files whose names are the configured path, "." and a date.
  void CleanFiles(int n) const {
    if (n <= 0) return;
    fs::path dir = fs::path(filename).parent_path();
    if (dir.empty()) dir = ".";
    std::vector<std::pair<base::Time, fs::path>> candidates;
    std::error_code ec;
    const std::string prefix = filename + ".";
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string p = it->path().lexically_normal().string();
      if (p.rfind(prefix, 0) != 0 || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      base::Time date = getFileDate(p);
      if (date.IsZero()) continue;
      candidates.emplace_back(date, it->path());
    }
    if (candidates.size() <= static_cast<size_t>(n)) return;
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.first.UnixNano() > b.first.UnixNano(); });
    for (size_t i = static_cast<size_t>(n); i < candidates.size(); ++i) {
      fs::remove(candidates[i].second, ec);
    }
  }
};

FileOption WithFileCountLimit(int n) {
  return [n](FileWriter& w) { w.s_->fileCountLimit = n; };
}

FileWriter::FileWriter(std::string filename, RotationWindow window, std::vector<FileOption> options,
                       const base::Clock* clock)
    : s_(std::make_shared<State>()) {
  s_->filename = std::move(filename);
  s_->window = window;
  s_->clock = clock != nullptr ? clock : &base::SystemClock();
  base::Time now = s_->clock->Now();
  if (base::Result<int> fd = s_->OpenFile(now); fd.ok()) {
    s_->fd = *fd;
    s_->currentTimeSeg = now;
    s_->nameLookSecond = now.Unix();
    s_->haveFile = true;
  }
  base::Error err = s_->flusher.Start([s = s_] { s->FlushLoop(); }, {.name = "metrics-log-flush"});
  if (err) std::fprintf(stderr, "start log flusher failed: %s\n", err.Message().c_str());
  for (const FileOption& opt : options) opt(*this);
}

FileWriter::~FileWriter() {
  Close();
  std::lock_guard<std::mutex> lk(s_->bufMu);
  if (s_->fd >= 0) ::close(s_->fd);
  s_->fd = -1;
}

base::Result<size_t> FileWriter::Write(std::span<const uint8_t> line) {
  (void)s_->CheckRotate();  // a refused file is told there, once
  return s_->BufferedWrite(line);
}

base::Error FileWriter::Flush() {
  s_->LookAtName();
  std::lock_guard<std::mutex> lk(s_->bufMu);
  return s_->FlushLocked();
}

base::Error FileWriter::Close() {
  {
    std::lock_guard<std::mutex> lk(s_->stopMu);
    if (s_->closed) return nullptr;
    s_->closed = true;
    s_->stopping = true;
  }
  s_->stopCv.notify_all();
  s_->flusher.Join();
  Flush();
  return nullptr;
}

base::Result<std::string> FileWriter::timedFilename(base::Time now) const {
  return s_->TimedName(now);
}

base::Time FileWriter::getFileDate(const std::string& path) {
  size_t dot = path.rfind('.');
  std::string_view last = dot == std::string::npos ? std::string_view(path)
                                                   : std::string_view(path).substr(dot + 1);
  base::Result<base::Time> t = base::Parse(kDateLayout, last);
  return t.ok() ? *t : base::Time();
}

}  // namespace metrics_core::logs::writers
