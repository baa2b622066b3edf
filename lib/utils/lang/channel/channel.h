// A queue between threads without a fixed capacity: producers call Input,
// readers receive through Output in Input order, and Close lets Output end
// once every accepted item was handed over. Safe for any number of producers
// and readers. Items move straight from producers to readers; there is no
// mover thread of its own, so a closed channel never holds a thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "lib/base/chan.h"
#include "lib/base/context.h"

namespace utils::lang::channel {

// Buffer bound of the blocking mode.
inline constexpr int defaultMinSize = 1;

struct Config {
  bool nonblock = false;
};
using Option = std::function<void(Config&)>;

// Input never waits for room.
inline Option WithNonBlock() {
  return [](Config& c) { c.nonblock = true; };
}

namespace detail {

template <class T>
struct State {
  explicit State(const Config& c)
      // The blocking mode holds defaultMinSize items in the list and one in
      // the hand-over to a reader.
      : nonblock(c.nonblock),
        queue(c.nonblock ? base::Chan<T>::Unbounded() : base::Chan<T>(defaultMinSize + 1)) {}

  const bool nonblock;
  base::Chan<T> queue;
  std::atomic<uint64_t> produced{0};
  std::atomic<uint64_t> consumed{0};

  void Counted() { consumed.fetch_add(1, std::memory_order_relaxed); }
};

}  // namespace detail

// The receiving end of a channel. Copies share one channel.
template <class T>
class Receiver {
 public:
  using RecvStatus = typename base::Chan<T>::RecvStatus;

  explicit Receiver(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}

  // The next item; nullopt once the channel is closed and drained.
  std::optional<T> Recv() {
    std::optional<T> v = s_->queue.Recv();
    if (v) s_->Counted();
    return v;
  }
  // The next item, unless ctx ends or the deadline passes first.
  RecvStatus Recv(const base::Context& ctx, T& out,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    RecvStatus st = s_->queue.Recv(ctx, out, deadline);
    if (st == RecvStatus::kValue) s_->Counted();
    return st;
  }
  std::optional<T> TryRecv() {
    std::optional<T> v = s_->queue.TryRecv();
    if (v) s_->Counted();
    return v;
  }
  // Waits until the channel is closed or the deadline passes, whatever is sent meanwhile; true
  // once closed.
  bool WaitClosed(std::chrono::steady_clock::time_point deadline) {
    return s_->queue.WaitClosed(deadline);
  }

 private:
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
class Channel {
 public:
  // Offers a value; dropped without an error when the channel is closed. In
  // the blocking mode it waits while the buffer is full.
  void Input(T value) {
    s_->produced.fetch_add(1, std::memory_order_relaxed);
    if (!s_->queue.Send(std::move(value))) s_->produced.fetch_sub(1, std::memory_order_relaxed);
  }
  Receiver<T> Output() const { return Receiver<T>(s_); }
  // Items accepted and not yet handed over.
  int64_t Len() const {
    return static_cast<int64_t>(s_->produced.load() - s_->consumed.load());
  }
  // (produced, consumed).
  std::pair<uint64_t, uint64_t> Stats() const { return {s_->produced.load(), s_->consumed.load()}; }
  void Close() { s_->queue.Close(); }
  bool IsClosed() const { return s_->queue.IsClosed(); }

  explicit Channel(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
  ~Channel() = default;

 private:
  std::shared_ptr<detail::State<T>> s_;
};

// Builds a channel. The handle is shared: when the last handle goes away the
// channel is closed as by Close, and readers drain it and then see its end.
template <class T>
std::shared_ptr<Channel<T>> New(std::initializer_list<Option> options = {}) {
  Config c;
  for (const Option& o : options) o(c);
  auto state = std::make_shared<detail::State<T>>(c);
  return std::shared_ptr<Channel<T>>(new Channel<T>(state), [](Channel<T>* ch) {
    ch->Close();
    delete ch;
  });
}

}  // namespace utils::lang::channel
