/*
 * Finds media types in one process-wide table, filled on first use from the built-in entries, then
 * the host's MIME files, then the agent's additions. That order settles conflicts: globs entries
 * and additions only fill gaps, while mime.types entries overwrite. MimeTypeFromName cuts out the
 * extension, asks TypeByExtension and strips the parameters. Since host files take part, an
 * extension may give different types on different machines.
 */
#include "common/mime.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace common {
namespace {

// Looked up by a view of the name's extension, without a copy of it.
struct extHash {
  using is_transparent = void;
  // Both is_transparent and the std::equal_to<> in Table are needed for find to take a
  // string_view. A string and a view of the same characters hash alike.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Table = std::unordered_map<std::string, std::string, extHash, std::equal_to<>>;

bool hasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters for bytes above 127, such as UTF-8 text: tolower is
  // undefined for negative values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The platform's built-in entries.
void AddBuiltins(Table& t) {
  static const std::pair<const char*, const char*> builtins[] = {
      {".avif", "image/avif"},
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
  };
  for (const auto& [ext, type] : builtins) t[ext] = type;
}

// A "type ext ext ..." file such as /etc/mime.types; its entries override.
bool LoadMimeFile(Table& t, const char* path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string type;
    // A blank line yields no field and is skipped. A successful read gives at least one character,
    // so type[0] exists.
    if (!(fields >> type) || type[0] == '#') continue;
    std::string ext;
    while (fields >> ext) {
      // The rest of the line is a comment: "text/html html htm # web" adds .html and .htm only.
      if (ext[0] == '#') break;
      t["." + Lower(ext)] = type;
    }
  }
  return true;
}

// A "weight:type:*.ext" glob database; the first entry of an extension wins
// and built-in entries are kept.
bool LoadGlobsFile(Table& t, const char* path) {
  // The result tells only whether the file could be opened; AddSystemTables stops at the first
  // globs file that could.
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find(':');
    // A missing first colon makes b npos too, so the one check below covers both.
    size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    // For "50:image/png:*.png", a is 2 and b is 12, which gives the type "image/png" and the glob
    // "*.png". A further field, as in "*.c:cs", is cut off below.
    std::string type = line.substr(a + 1, b - a - 1);
    std::string glob = line.substr(b + 1);
    size_t c = glob.find(':');
    if (c != std::string::npos) glob.resize(c);
    // Needs "*." and at least one more character, so patterns such as "makefile" or "*~" are left
    // out.
    if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') continue;
    std::string ext = glob.substr(1);
    // The table compares whole extensions, so a pattern with another wildcard could never match.
    if (ext.find_first_of("*?[") != std::string::npos) continue;
    t.emplace(ext, type);
  }
  return true;
}

void AddSystemTables(Table& t) {
  for (const char* globs : {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"}) {
    if (LoadGlobsFile(t, globs)) return;
  }
  for (const char* file : {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                           "/etc/httpd/conf/mime.types"}) {
    // Reached only when neither globs file opens. All four files are then read, and a later one
    // overwrites an earlier one.
    LoadMimeFile(t, file);
  }
}

// Types the agent adds for extensions the platform does not know.
void AddAgentTypes(Table& t) {
  static const std::pair<const char*, const char*> additions[] = {
      {"audio/flac", ".flac"},
      {"audio/mpeg", ".mpga,.mpega,.mp2,.mp3,.m4a"},
      {"audio/ogg", ".oga,.ogg,.opus,.spx"},
      {"audio/x-wav", ".wav"},
      {"image/tiff", ".tiff,.tif"},
      {"video/dv", ".dif,.dv"},
      {"video/fli", ".fli"},
      {"video/mpeg", ".mpeg,.mpg,.mpe"},
      {"video/MP2T", ".ts"},
      {"video/mp4", ".mp4"},
      {"video/quicktime", ".qt,.mov"},
      {"video/ogg", ".ogv"},
      {"video/webm", ".webm"},
      {"video/x-msvideo", ".avi"},
      {"video/x-matroska", ".mpv,.mkv"},
      {"text/srt", ".srt"},
  };
  for (const auto& [type, exts] : additions) {
    std::string_view rest = exts;
    while (!rest.empty()) {
      // ".tiff,.tif" gives ".tiff" with the comma at 5, then ".tif" with no comma, where substr
      // takes the whole rest and the loop ends.
      size_t comma = rest.find(',');
      std::string ext(rest.substr(0, comma));
      t.emplace(ext, type);  // an extension that has a type keeps it
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
}

const Table& MimeTable() {
  // The language runs this initializer once even when threads race to it, and the table is const
  // afterwards, so lookups need no lock.
  static const Table table = [] {
    Table t;
    AddBuiltins(t);
    AddSystemTables(t);
    AddAgentTypes(t);
    return t;
  }();
  return table;
}

}  // namespace

std::string TypeByExtension(std::string_view ext) {
  const Table& t = MimeTable();
  // Exact case goes first because globs entries keep their letter case, so ".C" and ".c" can be
  // different types.
  auto it = t.find(ext);
  // The lower-case form, when it is another text (tolower changes only A-Z in the C locale).
  if (it == t.end() && hasUpper(ext)) it = t.find(Lower(ext));
  return it == t.end() ? std::string() : it->second;
}

std::string MimeTypeFromName(std::string_view remote) {
  size_t slash = remote.rfind('/');
  std::string_view last = slash == std::string_view::npos ? remote : remote.substr(slash + 1);
  size_t dot = last.rfind('.');
  // Only the last dot counts, so "x.tar.gz" gives ".gz". In "a.b/readme" the dot belongs to a
  // directory, so there is no extension. A name such as ".css" is all extension.
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
  std::string type = ext.empty() ? std::string() : TypeByExtension(ext);
  size_t semi = type.find(';');
  if (semi != std::string::npos) type.resize(semi);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type.find('/') == std::string::npos) return "application/octet-stream";
  return type;
}

}  // namespace common
