// Header-line helpers the request header, the response header and the
// trailer share: a scratch entry with a normalised key, the Content-Length
// check and the writer of one header line. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/tamber/pkg/protocol/args.h"

namespace tamber::pkg::protocol {

// kv.key := key normalised (unless disabled), kv.value := value; storage reused.
void initHeaderKV(argsKV& kv, std::string_view key, std::string_view value,
                  bool disableNormalizing);

// One or more ASCII digits and nothing else; -1 with the parser's error or
// the public error "non-numeric chars at the end of Content-Length".
base::Result<int64_t> ParseContentLength(std::string_view b);

// Appends "key: value\r\n" with CR, LF and NUL bytes of the value written
// as spaces; leaves dst unchanged when the key is empty or holds a byte
// that is no token character.
void appendHeaderLine(std::string& dst, std::string_view key, std::string_view value);

// appendHeaderLine for a key known to be a token (the headers' own constant names).
void appendTrustedHeaderLine(std::string& dst, std::string_view key, std::string_view value);

// One line of a block for appendTrustedHeaderLines.
struct trustedHeaderLine {
  std::string_view key;
  std::string_view value;
};

// first, appendTrustedHeaderLine of each line, then last, with dst grown once for all.
void appendTrustedHeaderLines(std::string& dst, std::string_view first,
                              std::span<const trustedHeaderLine> lines, std::string_view last);

// A head block of trusted lines, for writing it straight into a buffer of Size() bytes.
// Views into the header it came from, valid until that header changes.
struct trustedHeadBlock {
  std::string_view first;
  trustedHeaderLine lines[4];
  size_t n = 0;
  std::string_view last;

  // The bytes Write writes.
  size_t Size() const;
  // Writes first, each line and last at p (room for Size() bytes); returns their end.
  char* Write(char* p) const;
};

// val with every CR, LF and NUL byte replaced by a space.
std::string newlineToSpace(std::string_view val);

// True when key is a non-empty RFC 7230 token.
bool isValidHeaderKey(std::string_view key);

}  // namespace tamber::pkg::protocol
