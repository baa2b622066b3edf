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
  // One pass over the lines of the head: each must end in CRLF (a bare LF goes to the task,
  // which parses it the full way); the first empty line after the request line ends the head.
  int64_t body = 0;
  bool requestLine = true;
  for (size_t pos = 0;;) {
    size_t nl = in.find('\n', pos);
    if (nl == std::string_view::npos || nl == pos || in[nl - 1] != '\r') return false;
    std::string_view line = in.substr(pos, nl - 1 - pos);
    pos = nl + 1;
    if (requestLine) {
      requestLine = false;
      continue;
    }
    if (line.empty()) return static_cast<int64_t>(in.size() - pos) >= body;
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
}

}  // namespace tamber::pkg::network::netpoll
