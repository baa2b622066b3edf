// The shared text of the Date response header: an IMF-fixdate of the current
// second, formatted once per second for the whole process. Renewed when a
// header writer finds it older than the current second, so no task has to
// run in the background. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tamber::pkg::protocol {

// Formats the current time into a new buffer and publishes it.
void refreshServerDate();
// Publishes a first value; the response header writer runs it once.
void UpdateServerDate();
// The current Date value (renewed first when its second has passed).
std::shared_ptr<const std::string> ServerDate();
// The same text from the calling thread's own copy, formatted by the thread once per second,
// for the response writer: no lock and no shared counter per response. The text is valid until
// the thread's next call; the second it shows lets callers cache what they make from it.
struct ServerDateText {
  std::string_view text;
  int64_t second;
};
ServerDateText ServerDateNow();

}  // namespace tamber::pkg::protocol
