// The check whether buffered input already holds a whole HTTP/1 request, which decides whether
// the poller thread may serve it inline. A pure function of its bytes, safe from any thread.
#include <cstdint>
#include <string_view>

#include "lib/tamber/pkg/network/netpoll/conn.h"

namespace tamber::pkg::network::netpoll {

namespace {

bool nameIs(std::string_view line, std::string_view lowerName) {
  if (line.size() <= lowerName.size() || line[lowerName.size()] != ':') return false;
  for (size_t i = 0; i < lowerName.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerName[i]) return false;
  }
  return true;
}

// The decimal value after "name:", or -1 when it is not a plain number.
int64_t numberValue(std::string_view line, size_t nameLen) {
  size_t i = nameLen + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  int64_t v = 0;
  size_t digits = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
    if (v > (int64_t{1} << 40)) return -1;
    v = v * 10 + (line[i] - '0');
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (digits == 0 || i != line.size()) return -1;
  return v;
}

}  // namespace

bool RequestWhole(std::string_view in) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  std::string_view head = in.substr(0, end + 2);
  if (head.find('\n') != std::string_view::npos) {
    // Every line must end in CRLF; a bare LF goes to the task, which parses it the full way.
    for (size_t i = head.find('\n'); i != std::string_view::npos; i = head.find('\n', i + 1)) {
      if (i == 0 || head[i - 1] != '\r') return false;
    }
  }
  int64_t body = 0;
  size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, eol - pos);
    pos = eol + 2;
    if (line.empty()) continue;
    char first = line[0];
    if (first != 'c' && first != 'C' && first != 't' && first != 'T' && first != 'e' && first != 'E') {
      continue;
    }
    if (nameIs(line, "content-length")) {
      int64_t v = numberValue(line, 14);
      if (v < 0 || body != 0) return false;
      body = v;
    } else if (nameIs(line, "transfer-encoding") || nameIs(line, "expect")) {
      return false;
    }
  }
  return static_cast<int64_t>(in.size() - (end + 4)) >= body;
}

}  // namespace tamber::pkg::network::netpoll
