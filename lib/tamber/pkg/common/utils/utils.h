// Small operations the message layer, the HTTP/1 codec and the engine share:
// chunk-size lines, line splitting, header-name normalising and comparison,
// copying a byte source into a network writer through a pooled buffer, URL
// path cleaning, content-type filtering, environment switches and a few
// checks. All functions are reentrant; the buffer pool is thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::common::utils {

// Reads the size line of one chunk: hex digits, optional spaces, CR LF.
// Chunk extensions are refused at their ';'.
base::Result<int64_t> ParseChunkSize(network::Reader& r);

// Consumes the CR LF that ends a chunk.
base::Error SkipCRLF(network::Reader& r);

// The bytes before the first LF (less one CR directly before it) and the
// bytes after it; both views into b. Without an LF, a public error wrapping
// ErrNeedMore.
struct Line {
  std::string_view line;
  std::string_view rest;
  base::Error err;
};
Line NextLine(std::string_view b);

// Rewrites a header key in canonical form in place (the first byte and every
// byte after '-' upper case, the others lower case; ASCII letters only).
// Does nothing when disable is set.
void NormalizeHeaderKey(char* b, size_t n, bool disable);
inline void NormalizeHeaderKey(std::string& b, bool disable) {
  NormalizeHeaderKey(b.data(), b.size(), disable);
}

// Equal lengths and every pair of bytes equal, ASCII letters compared
// without regard to case.
bool CaseInsensitiveCompare(std::string_view a, std::string_view b);

// Copies src into dst until src ends: through src's WriteTo when dst is a
// plain byte sink too, else through dst's ReadFrom, else through buf (a
// 32768-byte buffer is made when buf is null), flushing after every chunk.
// A non-null buffer of size 0 is a programming error.
base::CopyResult CopyBuffer(network::Writer& dst, base::Reader& src, char* buf, size_t size);
// CopyBuffer with a pooled 4096-byte buffer.
base::CopyResult CopyZeroAlloc(network::Writer& w, base::Reader& r);

// The pool of 4096-byte copy buffers (shared with the chunked body writer).
class CopyBufPool {
 public:
  static std::unique_ptr<std::array<char, 4096>> Get();
  static void Put(std::unique_ptr<std::array<char, 4096>> buf);
};

// The canonical form of a URL path: rooted, runs of slashes collapsed, "."
// dropped, ".." resolved without climbing above the root, a trailing slash
// kept; "" gives "/".
std::string CleanPath(std::string_view p);

// The text before the first blank or ';'.
std::string_view FilterContentType(std::string_view content_type);

// The boolean value of an environment variable (surrounding white space
// trimmed); a public error "env not exist" when it is unset.
base::Result<bool> GetBoolFromEnv(const std::string& key);

// True when the first five bytes of a TLS connection are plain HTTP.
bool TLSRecordHeaderLooksLikeHTTP(const std::array<uint8_t, 5>& hdr);

// Raises a base::Panic carrying text when guard is false.
void Assert(bool guard, std::string_view text);

// The qualified name of a function for route listings: the symbol of a
// function pointer when the symbol tables name it, else the demangled type
// of the callable.
std::string NameOfFunctionAddress(const void* fn);
std::string NameOfFunctionType(const std::type_info& type);
template <class F>
std::string NameOfFunction(const F& f) {
  if constexpr (std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>) {
    return NameOfFunctionAddress(reinterpret_cast<const void*>(f));
  } else {
    return NameOfFunctionType(typeid(F));
  }
}

}  // namespace tamber::pkg::common::utils
