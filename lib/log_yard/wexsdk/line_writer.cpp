#include "lib/log_yard/wexsdk/line_writer.h"

#include "lib/log_yard/wexsdk/sender.h"

namespace log_yard::wexsdk {

base::IoResult LineWriter::Write(const uint8_t* p, size_t n) {
  base::IoResult r = out_->Write(p, n);
  auto msg = std::make_shared<Msg>();
  msg->Payload.assign(reinterpret_cast<const char*>(p), n);
  if (!msg->Payload.empty() && msg->Payload.back() == '\n') msg->Payload.pop_back();
  (void)Send(taskName_, std::move(msg));
  return r;
}

}  // namespace log_yard::wexsdk
