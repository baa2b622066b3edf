#include "lib/sys/cli/output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "lib/base/errno_text.h"

namespace sys::cli {

Output::Buffer::Buffer(int fd, bool lineBuffered) : fd_(fd), lineBuffered_(lineBuffered) {
  setp(buf_, buf_ + sizeof buf_);
}

int Output::Buffer::TakeError() {
  const int err = error_;
  error_ = 0;
  return err;
}

// Writes the buffer out. A failed write keeps its errno (the first one) and drops what is
// buffered: the stream then reports the failure.
bool Output::Buffer::writeOut() {
  const char* p = pbase();
  const char* end = pptr();
  while (p < end) {
    const ssize_t n = ::write(fd_, p, static_cast<size_t>(end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error_ == 0) error_ = n < 0 ? errno : EIO;
      setp(buf_, buf_ + sizeof buf_);
      return false;
    }
    p += n;
  }
  setp(buf_, buf_ + sizeof buf_);
  return true;
}

Output::Buffer::int_type Output::Buffer::overflow(int_type c) {
  if (!writeOut()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  if (lineBuffered_ && traits_type::to_char_type(c) == '\n' && !writeOut()) return traits_type::eof();
  return c;
}

std::streamsize Output::Buffer::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    if (pptr() == epptr() && !writeOut()) return done;
    const std::streamsize room = epptr() - pptr();
    const std::streamsize take = std::min(room, n - done);
    std::memcpy(pptr(), s + done, static_cast<size_t>(take));
    pbump(static_cast<int>(take));
    done += take;
  }
  if (lineBuffered_ && std::memchr(s, '\n', static_cast<size_t>(n)) != nullptr && !writeOut()) return 0;
  return done;
}

int Output::Buffer::sync() { return writeOut() ? 0 : -1; }

Output::Output(int fd) : buf_(fd, ::isatty(fd) == 1), stream_(&buf_) {}

Output::~Output() { stream_.flush(); }

int Output::Finish() {
  stream_.flush();
  stream_.clear();
  return buf_.TakeError();
}

namespace {

// While alive, a write of this thread to a pipe whose reader is gone fails with EPIPE instead of
// ending the process by SIGPIPE (the signal it raises is taken back): a notice standard output
// does not take must not undo a command that has done its work.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &before_) == 0;
  }
  ~PipeSignalHeld() {
    if (!held_) return;
    sigset_t pending;
    if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      (void)sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool wasPending_ = false;
  bool held_ = false;
};

}  // namespace

void HoldClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    ::close(ends[1]);
    // The lowest free numbers: the read end is fd, unless something else moved in meanwhile.
    if (ends[0] != fd) {
      (void)::dup3(ends[0], fd, O_CLOEXEC);
      ::close(ends[0]);
    }
  }
}

void PrintNotice(std::ostream& out, std::ostream& err, std::string_view text) {
  PipeSignalHeld held;
  out << text << std::flush;
  if (out) return;
  auto* buf = dynamic_cast<Output::Buffer*>(out.rdbuf());
  const int reason = buf != nullptr ? buf->TakeError() : 0;
  out.clear();
  std::string_view line = text;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  err << line << " (write standard output: " << (reason != 0 ? base::ErrnoText(reason) : "failed") << ")\n"
      << std::flush;
}

}  // namespace sys::cli
