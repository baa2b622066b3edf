/*
 * Picks a content type from a file extension or, separately, from the first bytes of the data.
 * Extensions are looked up in a table built on first use; data is matched against signatures in a
 * fixed order, with a plain-text or binary fallback.
 */
#include "lib/tamber/pkg/app/mime.h"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace tamber::pkg::app {

namespace {

const std::map<std::string, std::string>& table() {
  // Static initialization runs once even with concurrent callers, and the table is only read
  // afterwards, so lookups need no lock.
  static const auto* t = [] {
    auto* m = new std::map<std::string, std::string>{
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
        {".avif", "image/avif"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The system table adds what the built-in one lacks.
    std::ifstream in("/etc/mime.types");
    std::string line;
    // If the file cannot be opened, the loop ends at once and the built-in entries stand alone.
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // A line holds a type and then its extensions without dots: "text/x-foo foo bar" adds ".foo"
      // and ".bar". emplace leaves existing keys alone.
      std::istringstream fields(line);
      std::string type, ext;
      if (!(fields >> type)) continue;
      while (fields >> ext) m->emplace("." + ext, type);
    }
    return m;
  }();
  return *t;
}

// Only data is upper-cased, so sig must already be in upper case.
bool hasPrefixFold(std::string_view data, std::string_view sig) {
  if (data.size() < sig.size()) return false;
  for (size_t i = 0; i < sig.size(); i++) {
    if (std::toupper(static_cast<unsigned char>(data[i])) != static_cast<unsigned char>(sig[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ext includes the dot. The exact spelling is tried before the lower-cased one, so ".TXT" finds
// ".txt"; an unknown extension gives an empty string.
std::string typeByExtension(std::string_view ext) {
  const auto& t = table();
  auto it = t.find(std::string(ext));
  if (it != t.end()) return it->second;
  std::string lower(ext);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  it = t.find(lower);
  return it == t.end() ? std::string() : it->second;
}

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  std::string_view ws = data;
  while (!ws.empty() && (ws[0] == '\t' || ws[0] == '\n' || ws[0] == '\f' || ws[0] == '\r' ||
                         ws[0] == ' ')) {
    ws.remove_prefix(1);
  }
  static const char* htmlSigs[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
                                   "<H1", "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE",
                                   "<B", "<BODY", "<BR", "<P", "<!--"};
  for (const char* sig : htmlSigs) {
    std::string_view s(sig);
    // The size check protects the index. The following byte keeps "<B" from matching "<BODY>".
    if (hasPrefixFold(ws, s) && ws.size() > s.size() &&
        (ws[s.size()] == ' ' || ws[s.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (ws.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  if (data.substr(0, 5) == "%PDF-") return "application/pdf";
  if (data.substr(0, 8) == "\x89PNG\x0D\x0A\x1A\x0A") return "image/png";
  if (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a") return "image/gif";
  if (data.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (data.substr(0, 4) == "PK\x03\x04") return "application/zip";
  if (data.substr(0, 3) == "\x1F\x8B\x08") return "application/x-gzip";
  // The explicit length is needed because the signature begins with a zero byte.
  if (data.substr(0, 4) == std::string_view("\0asm", 4)) return "application/wasm";
  for (unsigned char c : data) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, as do bytes from
    // 0x80 up; empty data is text too.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace tamber::pkg::app
