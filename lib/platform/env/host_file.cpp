#include "lib/platform/env/host_file.h"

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

}  // namespace platform::env
