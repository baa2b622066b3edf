#include "lib/platform/env/host_file.h"

#include <filesystem>
#include <fstream>

namespace platform::env {

bool readHostFile(const std::string& file, size_t maxBytes, std::string* out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string content;
  char buf[8192];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    content.append(buf, static_cast<size_t>(in.gcount()));
    if (content.size() > maxBytes) return false;
  }
  if (in.bad()) return false;
  *out = std::move(content);
  return true;
}

bool forEachHostFileLine(const std::string& file, size_t maxBytes,
                         const std::function<void(std::string_view line)>& onLine) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > maxBytes) return false;
  std::string pending;  // the start of a line not yet ended
  size_t total = 0;
  char buf[8192];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    const size_t n = static_cast<size_t>(in.gcount());
    total += n;
    if (total > maxBytes) return true;
    std::string_view chunk(buf, n);
    for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
      if (pending.empty()) {
        onLine(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        onLine(pending);
        pending.clear();
      }
    }
    pending.append(chunk);
  }
  if (!pending.empty()) onLine(pending);
  return true;
}

}  // namespace platform::env
