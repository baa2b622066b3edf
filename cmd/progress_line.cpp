#include "cmd/progress_line.h"

#include <chrono>
#include <exception>

#include "common/named_task.h"

namespace cmd {

base::Error ProgressLine::Start() {
  return thread_.Start([this] { run(); }, {.name = "progress"});
}

void ProgressLine::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.Join();
}

void ProgressLine::run() {
  try {
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
      lock.unlock();
      tick_();
      lock.lock();
    }
  } catch (...) {
    common::Recovery(std::current_exception());
  }
}

}  // namespace cmd
