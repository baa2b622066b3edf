#include "lib/sys/http/header_lines.h"

namespace sys::http {

void HeaderLines::Clear() {
  text_.clear();
  starts_.clear();
  nodes_.clear();
}

void HeaderLines::Add(std::string_view name, std::string_view value) {
  starts_.push_back(text_.size());
  text_.append(name);
  if (value.empty()) {
    text_ += ';';
  } else {
    text_ += ": ";
    text_.append(value);
  }
  text_ += '\0';
}

void HeaderLines::AddRaw(std::string_view line) {
  starts_.push_back(text_.size());
  text_.append(line);
  text_ += '\0';
}

curl_slist* HeaderLines::List() {
  if (starts_.empty()) return nullptr;
  // The nodes point into text_, so they are linked only once it has stopped growing.
  nodes_.resize(starts_.size());
  for (size_t i = 0; i < starts_.size(); ++i) {
    nodes_[i].data = text_.data() + starts_[i];
    nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
  }
  return nodes_.data();
}

}  // namespace sys::http
