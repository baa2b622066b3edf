// A progress printer for the operator tools: calls a tick function once a second on its own
// thread until stopped. One owner starts and stops it; the tick must guard what it shares.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "lib/base/error.h"
#include "lib/base/thread.h"

namespace cmd {

class ProgressLine {
 public:
  explicit ProgressLine(std::function<void()> tick) : tick_(std::move(tick)) {}
  ~ProgressLine() { Stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Starts the printer; an error when its thread cannot start.
  base::Error Start();
  // Ends the printer and waits for it; no tick runs after Stop returns.
  void Stop();

 private:
  void run();

  std::function<void()> tick_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  base::Thread thread_;
};

}  // namespace cmd
