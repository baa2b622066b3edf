#include "lib/base/path.h"

#include "lib/base/utf8.h"

namespace base::path {

const Error ErrBadPattern = New("syntax error in pattern");

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  // r: next byte to read; dotdot: where ".." may no longer back up.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;  // empty element
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;  // "." element
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;  // ".." element: remove the last element if we can
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A real element: add a slash if needed, then copy it.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      size_t end = p.find('/', r);
      if (end == std::string_view::npos) end = n;
      out.append(p.substr(r, end - r));
      r = end;
    }
  }
  if (out.empty()) return ".";
  return out;
}

namespace {

template <class Range>
std::string JoinRange(const Range& elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

}  // namespace

std::string Join(std::initializer_list<std::string_view> elems) { return JoinRange(elems); }

std::string Join(const std::vector<std::string>& elems) { return JoinRange(elems); }

std::pair<std::string, std::string> Split(std::string_view p) {
  size_t i = p.rfind('/');
  size_t cut = i == std::string_view::npos ? 0 : i + 1;
  return {std::string(p.substr(0, cut)), std::string(p.substr(cut))};
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t i = p.rfind('/');
  if (i != std::string_view::npos) p.remove_prefix(i + 1);
  if (p.empty()) return "/";
  return std::string(p);
}

std::string Dir(std::string_view p) { return Clean(Split(p).first); }

std::string Ext(std::string_view p) {
  for (size_t i = p.size(); i > 0 && p[i - 1] != '/'; --i) {
    if (p[i - 1] == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

// ---- Match ----

namespace {

// Go's utf8.DecodeRuneInString with out-parameter size.
char32_t DecodeRune(std::string_view s, size_t* size) {
  DecodedRune d = DecodeRuneInString(s);
  *size = d.size;
  return d.rune;
}

// Splits off the leading stars and the next chunk (up to an unbracketed '*').
void ScanChunk(std::string_view* pattern, bool* star, std::string_view* chunk) {
  std::string_view p = *pattern;
  *star = false;
  while (!p.empty() && p[0] == '*') {
    p.remove_prefix(1);
    *star = true;
  }
  bool inrange = false;
  size_t i = 0;
  for (; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size()) ++i;  // a trailing '\' is reported by MatchChunk
    } else if (c == '[') {
      inrange = true;
    } else if (c == ']') {
      inrange = false;
    } else if (c == '*' && !inrange) {
      break;
    }
  }
  *chunk = p.substr(0, i);
  *pattern = p.substr(i);
}

// One character of a class, possibly escaped.
bool GetEsc(std::string_view* chunk, char32_t* r) {
  std::string_view c = *chunk;
  if (c.empty() || c[0] == '-' || c[0] == ']') return false;
  if (c[0] == '\\') {
    c.remove_prefix(1);
    if (c.empty()) return false;
  }
  size_t n = 0;
  *r = DecodeRune(c, &n);
  if (*r == kRuneError && n == 1) return false;
  c.remove_prefix(n);
  if (c.empty()) return false;
  *chunk = c;
  return true;
}

enum class ChunkResult { kMatch, kNoMatch, kBadPattern };

// Matches chunk against the start of s; on a match *rest is what remains.
// After a mismatch the rest of the chunk is still checked for syntax.
ChunkResult MatchChunk(std::string_view chunk, std::string_view s, std::string_view* rest) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          size_t n = 0;
          r = DecodeRune(s, &n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0, hi = 0;
          if (!GetEsc(&chunk, &lo)) return ChunkResult::kBadPattern;
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!GetEsc(&chunk, &hi)) return ChunkResult::kBadPattern;
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          size_t n = 0;
          DecodeRune(s, &n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return ChunkResult::kBadPattern;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkResult::kNoMatch;
  *rest = s;
  return ChunkResult::kMatch;
}

}  // namespace

Result<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk;
    ScanChunk(&pattern, &star, &chunk);
    if (star && chunk.empty()) {
      // A trailing '*' matches the rest unless it holds a '/'.
      return name.find('/') == std::string_view::npos;
    }
    // Match at the current position. The last chunk must use up the name.
    std::string_view t;
    ChunkResult res = MatchChunk(chunk, name, &t);
    if (res == ChunkResult::kMatch && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    if (res == ChunkResult::kBadPattern) return ErrBadPattern;
    bool advanced = false;
    if (star) {
      // Let the star take i+1 more bytes (never a '/').
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        res = MatchChunk(chunk, name.substr(i + 1), &t);
        if (res == ChunkResult::kMatch) {
          if (pattern.empty() && !t.empty()) continue;
          name = t;
          advanced = true;
          break;
        }
        if (res == ChunkResult::kBadPattern) return ErrBadPattern;
      }
    }
    if (advanced) continue;
    // No match: still report a malformed remainder of the pattern.
    while (!pattern.empty()) {
      ScanChunk(&pattern, &star, &chunk);
      if (MatchChunk(chunk, "", &t) == ChunkResult::kBadPattern) return ErrBadPattern;
    }
    return false;
  }
  return name.empty();
}

}  // namespace base::path
