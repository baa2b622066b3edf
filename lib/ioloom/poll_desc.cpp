/*
 * Turns a poller's write and hang-up callbacks into flags that a blocked thread waits for. make
 * binds an operator to the descriptor, WaitWrite registers it on the first call and sleeps on cv_,
 * and onwrite and onhup set their flag under mu_ and wake it.
 */
#include "lib/ioloom/poll_desc.h"

#include "lib/ioloom/dialer.h"
#include "lib/ioloom/errors.h"
#include "lib/ioloom/log.h"
#include "lib/ioloom/poll.h"
#include "lib/ioloom/poll_manager.h"

namespace ioloom {

base::Result<std::shared_ptr<pollDesc>> pollDesc::make(int fd) {
  auto p = pollmanager().Pick();
  if (!p.ok()) return p.err();
  auto pd = std::make_shared<pollDesc>();
  pd->operator_ = (*p)->Alloc();
  pd->operator_->FD = fd;
  pollDesc* raw = pd.get();
  pd->operator_->OnWrite = [raw](Poll&) {
    raw->onwrite();
    return base::Error();
  };
  // The hang-up runs on another task after the batch, possibly after the dial returned: it
  // keeps the record alive itself.
  std::shared_ptr<pollDesc> keep = pd;
  pd->operator_->OnHup = [keep](Poll&) {
    keep->onhup();
    return base::Error();
  };
  return pd;
}

void pollDesc::detach() {
  if (base::Error err = operator_->Control(PollDetach)) {
    logger().Warnf("IOLOOM: pollDesc detach operator failed: %v", err);
  }
}

void pollDesc::onwrite() {
  std::lock_guard<std::mutex> lock(mu_);
  // A repeated write event stops here, so the detach and the wake-up happen once.
  if (writable_) return;
  detach();
  writable_ = true;
  cv_.notify_all();
}

void pollDesc::onhup() {
  std::lock_guard<std::mutex> lock(mu_);
  hungUp_ = true;
  cv_.notify_all();
}

base::Error pollDesc::WaitWrite(const base::Context& ctx) {
  if (!registered_) {
    registered_ = true;
    if (base::Error err = operator_->Control(PollWritable)) {
      logger().Warnf("IOLOOM: pollDesc register operator failed: %v", err);
      return err;
    }
  }
  auto reg = ctx.OnDone([this] {
    // Holding mu_ keeps the notification from falling between the waiter's check and its sleep,
    // where it would be lost.
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return writable_ || hungUp_ || ctx.IsDone(); });
  // Tested first, so a socket that is both writable and hung up reports the closed connection.
  if (hungUp_) return Exception(kErrConnClosed, "by peer");
  if (writable_) return nullptr;
  // Neither flag is set, so the context ended the wait.
  lock.unlock();
  detach();
  base::Error err = ctx.Err();
  if (base::Is(err, base::DeadlineExceeded)) return errIOTimeout();
  return errCanceled();
}

void pollDesc::free() {
  // Waits out a dispatch of the write step; the hang-up step holds its own reference.
  operator_->Free();
}

}  // namespace ioloom
