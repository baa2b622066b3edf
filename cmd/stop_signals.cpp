#include "cmd/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "lib/base/fmt.h"

namespace cmd {

namespace {

// The write end of the watch's pipe, for the handler; -1 when no watch is on.
std::atomic<int> stopPipe{-1};
// Handlers between reading stopPipe and their write: the watch closes its pipe only once none
// is, so a byte never goes to a descriptor that has become another file's.
std::atomic<int> handlersWriting{0};

void onStop(int sig) {
  int saved = errno;
  handlersWriting.fetch_add(1);
  int fd = stopPipe.load();
  unsigned char b = static_cast<unsigned char>(sig);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  handlersWriting.fetch_sub(1);
  errno = saved;
}

}  // namespace

base::Result<std::unique_ptr<StopSignals>> StopSignals::Watch(const base::Context& parent) {
  auto [ctx, cancel] = base::WithCancel(parent);
  std::unique_ptr<StopSignals> w(new StopSignals(ctx, cancel));
  if (::pipe2(w->pipe_, O_CLOEXEC) != 0) return base::Errorf("create signal pipe failed, errno %d", errno);
  StopSignals* self = w.get();
  if (base::Error err = w->waiter_.Start([self] { self->wait(); }, {.name = "stop_signals"})) {
    ::close(w->pipe_[0]);
    ::close(w->pipe_[1]);
    w->pipe_[0] = w->pipe_[1] = -1;
    return err;
  }
  stopPipe.store(w->pipe_[1]);
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // A signal the process was started to ignore (a background job's SIGINT) stays ignored. A stop
  // request that comes while SIGINT is taken and SIGTERM not yet is acted on by the waiter once
  // both are taken and their earlier handling is recorded.
  {
    std::lock_guard<std::mutex> lock(w->mu_);
    for (auto [sig, old] : {std::pair{SIGINT, &w->oldInt_}, std::pair{SIGTERM, &w->oldTerm_}}) {
      sigaction(sig, nullptr, old);
      if (old->sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    }
  }
  return w;
}

StopSignals::~StopSignals() {
  if (pipe_[1] < 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    restore();
    restored_ = true;
  }
  stopPipe.store(-1);
  // A handler that read the descriptor before it was cleared writes while the waiter still
  // drains the pipe.
  while (handlersWriting.load() > 0) std::this_thread::yield();
  unsigned char end = 0;
  while (::write(pipe_[1], &end, 1) < 0 && errno == EINTR) {
  }
  waiter_.Join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void StopSignals::restore() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
}

void StopSignals::wait() {
  unsigned char b = 0;
  for (;;) {
    ssize_t n = ::read(pipe_[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == 0) return;  // the watch ends
    // The first stop request: later ones take the default action and end the process. A
    // request read after the watch gave the earlier handling back leaves that handling alone.
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!restored_) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (auto [sig, old] : {std::pair{SIGINT, &oldInt_}, std::pair{SIGTERM, &oldTerm_}}) {
          if (old->sa_handler != SIG_IGN) sigaction(sig, &dfl, nullptr);
        }
      }
    }
    cancel_();
  }
}

}  // namespace cmd
