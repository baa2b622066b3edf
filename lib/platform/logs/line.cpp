// The text line of a record and the source location it names.
#include <cstdlib>
#include <string>

#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/platform/ctxvalues/ctxvalues.h"
#include "lib/platform/logs/logger.h"
#include "lib/platform/logs/utils/span_id.h"

namespace platform::logs {

// With ZELM_WORKSPACE set to "/w" the prefix is "/w/src/". The closing slash makes it end at a
// directory boundary, so a path under "/w/src2/" does not match.
std::string sourceRoot() {
  const char* workspace = std::getenv("ZELM_WORKSPACE");
  if (workspace == nullptr) return "src/";
  return base::path::Join({workspace, "src"}) + "/";
}

std::string location(const std::source_location& where, bool fullPath) {
  std::string file = where.file_name() != nullptr ? where.file_name() : "";
  unsigned line = where.line();
  if (file.empty()) {
    file = "???";
    line = 0;
  } else if (!fullPath) {
    // "lib/codec.cpp" becomes "codec.cpp"; a name without a slash is kept whole.
    size_t slash = file.rfind('/');
    if (slash != std::string::npos) file.erase(0, slash + 1);
  } else {
    std::string root = sourceRoot();
    // A path shorter than the root cannot match, as compare clamps the length to what is there.
    if (file.compare(0, root.size(), root) == 0) file.erase(0, root.size());
  }
  return file + ":" + std::to_string(line);
}

void Logger::prefixV1(const base::Context& ctx, Level level, const base::Time& t,
                      const std::string& location, KVEncoder& out) const {
  // The blank is written even after an empty text, so an empty location shows as two blanks in a
  // row.
  auto field = [&out](std::string_view text) {
    out.Write(text);
    out.Write(" ");
  };
  field(LevelName(level));
  field(timeDate(t, includeZone_, values_.zone));
  field("v1(7)");
  field(location);
  field(hostIPBytes_);
  field(brastBytes_);
  field(ctxvalues::LogIDDefault(ctx));
  field(clusterBytes_);
  field(stageBytes_);
  field(base::Sprintf("%x", utils::SpanIDFromContext(ctx)));
}

std::string Logger::encode2Text(const LogMsg& msg) const {
  std::unique_ptr<KvorpLogKVEncoder> enc = logEncoderPool().Get();
  // Hands the encoder back on a throw as well. The returned string is copied from the buffer
  // before this runs, so the reset in Put cannot touch it.
  base::Defer back([&enc] { logEncoderPool().Put(std::move(enc)); });
  prefixV1(msg.Ctx, msg.Level, msg.Time, msg.Location, *enc);
  enc->AppendKVs(msg.Kvs);
  if (!msg.Msg.empty()) {
    std::string_view text = msg.Msg;
    // EndRecord adds the line break itself, so one given by the caller would otherwise leave an
    // empty line. "hello\n\n" loses one break and gets one back. The emptiness test above is what
    // makes back() valid.
    if (text.back() == '\n') text.remove_suffix(1);
    enc->WriteString(text);
  }
  enc->EndRecord();
  return enc->String();
}

}  // namespace platform::logs
