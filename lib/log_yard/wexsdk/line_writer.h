// A log output that also ships what it writes: every write goes on to the wrapped output and,
// as one record tagged with the task name, to the log-shipping sender, which never blocks.
// Safe from any thread as far as the wrapped output is.
#pragma once

#include <memory>
#include <string>

#include "lib/base/io.h"

namespace log_yard::wexsdk {

class LineWriter : public base::Writer {
 public:
  LineWriter(std::shared_ptr<base::Writer> out, std::string taskName)
      : out_(std::move(out)), taskName_(std::move(taskName)) {}
  using base::Writer::Write;
  // The wrapped output's result; the shipping outcome is counted by the sender, never returned.
  base::IoResult Write(const uint8_t* p, size_t n) override;

 private:
  std::shared_ptr<base::Writer> out_;
  const std::string taskName_;
};

}  // namespace log_yard::wexsdk
