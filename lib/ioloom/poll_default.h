// defaultPoll: the epoll poller. Its thread waits for events in batches (the buffer grows from
// 128 slots to at most 131072), dispatches each operator under its dispatch right, reads and
// sends for connections, and hands the hang-ups of a batch to one pooled task afterwards.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "lib/ioloom/fd_operator.h"
#include "lib/ioloom/poll.h"
#include "lib/ioloom/sys_epoll.h"

namespace ioloom {

class defaultPoll : public Poll {
 public:
  static base::Result<std::shared_ptr<defaultPoll>> open();
  ~defaultPoll() override;

  FDOperator* Alloc() override;
  base::Error Close() override;
  base::Error Control(FDOperator* op, PollEvent event) override;
  void Free(FDOperator* op) override;
  base::Error Trigger() override;
  base::Error Wait() override;
  void Defer(std::function<void()> f) override { deferred_.push_back(std::move(f)); }

  // Inspection for tests.
  int eventSlots() const { return size_.load(); }
  int epollFd() const { return fd_.load(); }
  int eventFd() const { return wop_.FD; }

 private:
  defaultPoll() = default;
  void reset(int size, int caps);
  // One batch; true when the poller was closed.
  bool handler(int n);
  void appendHup(FDOperator* op);
  void closeFds();

  std::atomic<int> fd_{-1};
  FDOperator wop_;
  std::atomic<uint32_t> trigger_{0};
  operatorCache opcache_;
  std::atomic<int> size_{0};
  int caps_ = 0;
  std::vector<epoll_event> events_;
  // Buffers of one read or send: the batch's events are handled one after the other, so one
  // set serves them all and stays in cache.
  barrier barrier_;
  std::vector<std::function<base::Error(Poll&)>> hups_;
  // Work deferred to the end of the batch (poller thread only), and the list it ran from.
  std::vector<std::function<void()>> deferred_;
  std::vector<std::function<void()>> running_;
  // Runs the deferred work; true when there was any.
  bool runDeferred();
  // Callers inside Control: the descriptors are closed only when none is left.
  std::atomic<int> users_{0};
  std::atomic<bool> closed_{false};
};

inline constexpr int kMaxEventSlots = 131072;

}  // namespace ioloom
