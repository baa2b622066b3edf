// An output stream that several threads of an operator tool write to, one whole text at a time
// (result lines and progress lines never cut into each other). Safe from any thread.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

namespace cmd {

class SharedOut {
 public:
  explicit SharedOut(std::ostream& out) : out_(out) {}
  void Write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    out_ << text << std::flush;
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

}  // namespace cmd
