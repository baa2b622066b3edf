#include "lib/tamber/pkg/protocol/uri.h"

#include <algorithm>
#include <bit>

#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/internal/bytescan/bytescan.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::protocol {

namespace bytesconv = internal::bytesconv;

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme before the first ':' of an absolute target and the rest after
// it; found is false when the target has none.
bool getScheme(std::string_view uri, std::string_view* scheme, std::string_view* rest) {
  for (size_t i = 0; i < uri.size(); i++) {
    char c = uri[i];
    if (IsLetter(c)) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return false;
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        pkg::common::tlog::Errorf(
            "error happened when try to parse the rawURL(%s): missing protocol scheme", uri);
        return false;
      }
      *scheme = uri.substr(0, i);
      *rest = uri.substr(i + 1);
      return true;
    }
    return false;
  }
  return false;
}

void splitHostURI(std::string_view host, std::string_view uri, std::string_view* scheme,
                  std::string_view* out_host, std::string_view* out_uri) {
  std::string_view s, rest;
  if (!getScheme(uri, &s, &rest)) {
    *scheme = "http";
    *out_host = host;
    *out_uri = uri;
    return;
  }
  *scheme = s;
  // The "//" of an authority; a shorter rest has none.
  rest = rest.size() >= 2 ? rest.substr(2) : std::string_view();
  size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    *out_host = rest.substr(0, slash);
    *out_uri = rest.substr(slash);
    return;
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    *out_host = rest.substr(0, q);
    *out_uri = rest.substr(q);
    return;
  }
  *out_host = rest;
  *out_uri = "/";
}

// What one pass over a request target finds: whether it holds a byte below 0x20 or 0x7f, and
// where its first '?' and its first '#' are (npos for none).
struct targetMarks {
  bool control = false;
  size_t query = std::string_view::npos;
  size_t hash = std::string_view::npos;
};

targetMarks scanTarget(std::string_view s) {
  targetMarks m;
  const char* p = s.data();
  for (size_t i = 0; i < s.size(); i += 16) {
    const size_t n = std::min<size_t>(16, s.size() - i);
    // The padding ('a') is of none of the three classes.
    const __m128i x = n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))
                              : internal::bytescan::paddedBlock(p + i, n, 'a');
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1f)), x);  // x <= 0x1f
    if (_mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f)))) != 0) {
      m.control = true;
      return m;
    }
    const int q = _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('?')));
    const int h = _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('#')));
    if (q != 0 && m.query == std::string_view::npos) {
      m.query = i + std::countr_zero(static_cast<unsigned>(q));
    }
    if (h != 0 && m.hash == std::string_view::npos) {
      m.hash = i + std::countr_zero(static_cast<unsigned>(h));
    }
  }
  return m;
}

}  // namespace

namespace {

// A path that starts with a slash and holds no '%', no "//" and no "/." is already normal:
// none of the steps below would change it.
bool alreadyNormal(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.size() < 16) {
    // The same test on one padded block: a '%', or a '/' whose next byte is '/' or '.'. The
    // padding ('a') is neither, so the last byte has no such next byte, as below.
    const __m128i x = internal::bytescan::paddedBlock(p.data(), p.size(), 'a');
    const __m128i next = _mm_srli_si128(x, 1);
    const __m128i slashAfter = _mm_or_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('/')),
                                            _mm_cmpeq_epi8(next, _mm_set1_epi8('.')));
    const __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('%')),
                                     _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')), slashAfter));
    return _mm_movemask_epi8(bad) == 0;
  }
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '%') return false;
    if (c == '/' && i + 1 < p.size() && (p[i + 1] == '/' || p[i + 1] == '.')) return false;
  }
  return true;
}

}  // namespace

namespace {

// normalizePath for a path that is not alreadyNormal.
void normalizeChangedPath(std::string& dst, std::string_view src) {
  dst.clear();
  if (src.empty() || src[0] != '/') dst.push_back('/');
  decodeArgAppendNoPlus(dst, src);
  // Collapse runs of slashes.
  std::string& b = dst;
  size_t w = 0;
  for (size_t r = 0; r < b.size(); r++) {
    if (b[r] == '/' && w > 0 && b[w - 1] == '/') continue;
    b[w++] = b[r];
  }
  b.resize(w);
  // Remove "/./".
  for (;;) {
    size_t n = b.find("/./");
    if (n == std::string::npos) break;
    b.erase(n, 2);
  }
  // Resolve "/../".
  for (;;) {
    size_t n = b.find("/../");
    if (n == std::string::npos) break;
    size_t nn = n == 0 ? std::string::npos : b.rfind('/', n - 1);
    if (nn == std::string::npos) nn = 0;
    b.erase(nn, n + 3 - nn);
  }
  // A trailing "/..".
  if (b.size() >= 3 && b.compare(b.size() - 3, 3, "/..") == 0) {
    size_t n = b.size() - 3;
    size_t nn = n == 0 ? std::string::npos : b.rfind('/', n - 1);
    if (nn == std::string::npos) {
      b = "/";
    } else {
      b.resize(nn + 1);
    }
  }
}

}  // namespace

void normalizePath(std::string& dst, std::string_view src) {
  if (alreadyNormal(src)) {
    dst.assign(src);
    return;
  }
  normalizeChangedPath(dst, src);
}

// A received path is most often normal already: Path() then reads pathOriginal_ itself, and
// path_ is not filled with a copy.
void URI::setPathFromOriginal() {
  pathIsOriginal_ = alreadyNormal(pathOriginal_);
  if (pathIsOriginal_) {
    path_.clear();
    return;
  }
  normalizeChangedPath(path_, pathOriginal_);
}

void URI::parse(std::string_view host, std::string_view uri, bool is_tls) {
  Reset();
  const targetMarks marks = scanTarget(uri);
  if (marks.control) return;
  size_t q = marks.query;
  size_t h = marks.hash;
  // A target in origin form ("/...") names no scheme or host of its own.
  const bool originForm = !uri.empty() && uri[0] == '/';
  if (host.empty() || (!originForm && uri.find("://") != std::string_view::npos)) {
    std::string_view scheme, hh, u;
    splitHostURI(host, uri, &scheme, &hh, &u);
    scheme_.assign(scheme);
    bytesconv::LowercaseBytes(scheme_);
    host = hh;
    uri = u;
    q = uri.find('?');
    h = uri.find('#');
  }
  if (is_tls) scheme_ = "https";
  size_t at = host.find('@');
  if (at != std::string_view::npos) {
    std::string_view user = host.substr(0, at);
    host = host.substr(at + 1);
    size_t colon = user.find(':');
    if (colon != std::string_view::npos) {
      username_.assign(user.substr(0, colon));
      password_.assign(user.substr(colon + 1));
    } else {
      username_.assign(user);
      password_.clear();
    }
  }
  bytesconv::AssignBytes(host_, host);
  bytesconv::LowercaseBytes(host_);

  if (h != std::string_view::npos && q != std::string_view::npos && h < q) {
    q = std::string_view::npos;  // the '?' belongs to the fragment
  }
  if (q == std::string_view::npos && h == std::string_view::npos) {
    bytesconv::AssignBytes(pathOriginal_, uri);
  } else if (q != std::string_view::npos) {
    pathOriginal_.assign(uri.substr(0, q));
    std::string_view tail = uri.substr(q + 1);
    size_t hh = tail.find('#');
    if (hh != std::string_view::npos) {
      queryString_.assign(tail.substr(0, hh));
      hash_.assign(tail.substr(hh + 1));
    } else {
      queryString_.assign(tail);
    }
  } else {
    pathOriginal_.assign(uri.substr(0, h));
    hash_.assign(uri.substr(h + 1));
  }
  setPathFromOriginal();
}

void URI::Reset() {
  pathOriginal_.clear();
  scheme_.clear();
  path_.clear();
  pathIsOriginal_ = false;
  queryString_.clear();
  hash_.clear();
  username_.clear();
  password_.clear();
  host_.clear();
  queryArgs_.Reset();
  parsedQueryArgs_ = false;
  DisablePathNormalizing = false;
}

void URI::CopyTo(URI* dst) const {
  dst->Reset();
  dst->pathOriginal_.assign(pathOriginal_);
  dst->scheme_.assign(scheme_);
  dst->path_.assign(path_);
  dst->pathIsOriginal_ = pathIsOriginal_;
  dst->queryString_.assign(queryString_);
  dst->hash_.assign(hash_);
  dst->host_.assign(host_);
  dst->username_.assign(username_);
  dst->password_.assign(password_);
  queryArgs_.CopyTo(&dst->queryArgs_);
  dst->parsedQueryArgs_ = parsedQueryArgs_;
  dst->DisablePathNormalizing = DisablePathNormalizing;
}

std::string_view URI::Scheme() const {
  return scheme_.empty() ? std::string_view("http") : std::string_view(scheme_);
}

void URI::SetScheme(std::string_view scheme) {
  scheme_.assign(scheme);
  bytesconv::LowercaseBytes(scheme_);
}

void URI::SetHost(std::string_view host) {
  host_.assign(host);
  bytesconv::LowercaseBytes(host_);
}

std::string_view URI::Path() const {
  if (pathIsOriginal_) return pathOriginal_;  // never empty: it starts with '/'
  return path_.empty() ? std::string_view("/") : std::string_view(path_);
}

void URI::SetPath(std::string_view path) {
  pathOriginal_.assign(path);
  setPathFromOriginal();
}

void URI::SetQueryString(std::string_view q) {
  queryString_.assign(q);
  parsedQueryArgs_ = false;
}

Args& URI::QueryArgs() {
  if (!parsedQueryArgs_) {
    queryArgs_.ParseBytes(queryString_);
    parsedQueryArgs_ = true;
  }
  return queryArgs_;
}

std::string_view URI::LastPathSegment() const {
  std::string_view p = Path();
  size_t n = p.rfind('/');
  return n == std::string_view::npos ? p : p.substr(n + 1);
}

void appendQuotedPath(std::string& dst, std::string_view src) {
  if (src == "*") {
    dst.append(src);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : src) {
    uint8_t b = static_cast<uint8_t>(c);
    bool keep = IsLetter(c) || (c >= '0' && c <= '9');
    if (!keep) {
      switch (c) {
        case '$': case '&': case '+': case ',': case '-': case '.': case '/':
        case ':': case ';': case '=': case '@': case '_': case '~':
          keep = true;
          break;
        default:
          break;
      }
    }
    if (keep) {
      dst.push_back(c);
    } else {
      dst.push_back('%');
      dst.push_back(kHex[b >> 4]);
      dst.push_back(kHex[b & 0xf]);
    }
  }
}

std::string_view URI::RequestURI() {
  requestURI_.clear();
  if (DisablePathNormalizing) {
    requestURI_.append(pathOriginal_);
  } else {
    appendQuotedPath(requestURI_, Path());
  }
  if (queryArgs_.Len() > 0) {
    requestURI_.push_back('?');
    queryArgs_.AppendBytes(requestURI_);
  } else if (!queryString_.empty()) {
    requestURI_.push_back('?');
    requestURI_.append(queryString_);
  }
  return requestURI_;
}

void URI::AppendBytes(std::string& dst) {
  dst.append(Scheme());
  dst.append("://");
  dst.append(host_);
  dst.append(RequestURI());
  if (!hash_.empty()) {
    dst.push_back('#');
    dst.append(hash_);
  }
}

std::string_view URI::FullURI() {
  fullURI_.clear();
  AppendBytes(fullURI_);
  return fullURI_;
}

void URI::Update(std::string_view ref) {
  if (ref.empty()) return;
  // The scratch text is built apart from the record's fields, since Parse
  // resets them and the reference may be one of their views.
  std::string scratch;
  if (ref.find("//") != std::string_view::npos) {
    std::string remembered = scheme_;
    if (ref.substr(0, 2) == "//") {
      // A scheme-relative reference takes the current scheme; with none
      // stored the default one, so the authority is still found.
      scratch.append(Scheme());
      scratch.push_back(':');
    }
    scratch.append(ref);
    Parse({}, scratch);
    if (!remembered.empty() && scheme_.empty()) scheme_ = remembered;
  } else if (ref[0] == '/') {
    scratch.append(Scheme());
    scratch.append("://");
    scratch.append(host_);
    scratch.append(ref);
    Parse({}, scratch);
  } else if (ref[0] == '?') {
    SetQueryString(ref.substr(1));
    scratch.assign(FullURI());
  } else if (ref[0] == '#') {
    SetHash(ref.substr(1));
    scratch.assign(FullURI());
  } else {
    scratch.append(Scheme());
    scratch.append("://");
    scratch.append(host_);
    std::string_view p = Path();
    size_t n = p.rfind('/');
    appendQuotedPath(scratch, p.substr(0, n + 1));
    scratch.append(ref);
    Parse({}, scratch);
  }
  requestURI_.swap(scratch);
}

}  // namespace tamber::pkg::protocol
