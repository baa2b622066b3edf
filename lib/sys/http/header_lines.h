// The request header lines handed to libcurl, kept in one text and one row of list nodes that
// are reused from exchange to exchange instead of a node and a copy allocated per line.
// Owned by one handle pair: used by one exchange (thread) at a time.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace sys::http {

class HeaderLines {
 public:
  // Forgets the lines of the previous exchange; keeps the storage.
  void Clear();
  // Adds "name: value", or "name;" for an empty value (libcurl's way to send an empty header).
  void Add(std::string_view name, std::string_view value);
  // Adds the line as given ("Expect:" removes a header libcurl would add).
  void AddRaw(std::string_view line);
  // The list for CURLOPT_HTTPHEADER, valid until the next Clear or Add; null when empty.
  curl_slist* List();

 private:
  std::string text_;           // the lines, each ended by a NUL
  std::vector<size_t> starts_;  // where each line starts in text_
  std::vector<curl_slist> nodes_;
};

}  // namespace sys::http
