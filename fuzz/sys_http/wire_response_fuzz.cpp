// libFuzzer target of the client's own HTTP response parser: any bytes must parse or be
// refused, the same way whether fed whole or in two pieces, with the bytes the parser holds
// between calls within its limits. The first input byte picks the options and the cut.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/sys/http/wire.h"

namespace {

using sys::http::wire::Limits;
using sys::http::wire::ResponseParser;

class RecordingSink : public ResponseParser::Sink {
 public:
  void HeadLine(std::string_view line) override {
    lines.emplace_back(line);
    heads += line.size();
  }
  void BodyBytes(const char* p, size_t n) override { body.append(p, n); }

  std::vector<std::string> lines;
  size_t heads = 0;
  std::string body;
};

struct Outcome {
  std::vector<std::string> lines;
  std::string body;
  std::string error;
  bool head_done = false;
  bool done = false;
  bool keep_alive = false;
  int status = 0;
  size_t used = 0;

  bool operator==(const Outcome&) const = default;
};

// Feeds input cut at the given offsets; aborts when the parser breaks its own bounds.
Outcome Run(std::string_view input, const std::vector<size_t>& cuts, bool head, bool eof,
            const Limits& limits) {
  ResponseParser parser(head, limits);
  RecordingSink sink;
  Outcome o;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : input.size();
    base::Result<size_t> r = parser.Feed(input.data() + from, to - from, &sink);
    if (parser.Held() > limits.MaxLine) std::abort();
    if (!r.ok()) {
      o.error = r.err().Message();
      break;
    }
    if (*r > to - from) std::abort();
    o.used += *r;
    if (*r < to - from || parser.Done()) break;
    from = to;
  }
  if (o.error.empty() && !parser.Done() && eof) {
    if (base::Error e = parser.Closed()) o.error = e.Message();
  }
  // Everything told of the head came from lines within the head's bound.
  if (sink.heads > limits.MaxHead) std::abort();
  if (!o.error.empty()) o.used = 0;
  o.lines = std::move(sink.lines);
  o.body = std::move(sink.body);
  o.head_done = parser.HeadDone();
  o.done = parser.Done();
  o.keep_alive = parser.KeepAlive();
  o.status = parser.Status();
  if (o.keep_alive && !o.done) std::abort();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t opts = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool head = (opts & 1) != 0;
  const bool eof = (opts & 4) != 0;
  Limits limits;
  if ((opts & 2) != 0) {
    limits.MaxLine = 48;
    limits.MaxHead = 160;
    limits.MaxInterim = 2;
  }
  const size_t cut = input.size() * (opts >> 3) / 31;
  const Outcome whole = Run(input, {}, head, eof, limits);
  const Outcome split = Run(input, {cut}, head, eof, limits);
  if (!(whole == split)) std::abort();
  return 0;
}
