// libFuzzer target of the log-shipping messages' decoder: any input decodes or fails with an
// error, never reads outside it, and what decodes encodes again to something that decodes to
// the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/log_yard/wexsdk/msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using log_yard::wexsdk::MsgBatch;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  MsgBatch batch;
  if (batch.Unmarshal(in)) return 0;
  std::string again = batch.Marshal();
  if (static_cast<int64_t>(again.size()) != batch.Size()) std::abort();
  MsgBatch back;
  if (back.Unmarshal(again) || back.Msgs.size() != batch.Msgs.size()) std::abort();
  for (size_t i = 0; i < back.Msgs.size(); ++i) {
    if (back.Msgs[i]->Payload != batch.Msgs[i]->Payload || back.Msgs[i]->Tags != batch.Msgs[i]->Tags) {
      std::abort();
    }
  }
  return 0;
}
