// pollDesc: the wait of one dialling socket for its connect to finish, reported by a poller
// (writable or hung up). One thread waits; the poller thread and its hang-up task signal.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/ioloom/fd_operator.h"

namespace ioloom {

class pollDesc : public std::enable_shared_from_this<pollDesc> {
 public:
  // A descriptor with an operator from a picked poller.
  static base::Result<std::shared_ptr<pollDesc>> make(int fd);
  // Waits until writable (no error), hung up (ErrConnClosed "by peer") or ctx ends (its error).
  base::Error WaitWrite(const base::Context& ctx);
  // Gives the operator back; called once on every way out of the connect.
  void free();

 private:
  void detach();
  void onwrite();
  void onhup();

  FDOperator* operator_ = nullptr;
  bool registered_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool writable_ = false;
  bool hungUp_ = false;
};

}  // namespace ioloom
