// Trailer: the header fields sent after a chunked body, with the names the
// Trailer header declares. Names that may not travel in a trailer are
// refused with a public error. Belongs to one header, one task at a time.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/tamber/pkg/protocol/args.h"

namespace tamber::pkg::protocol {

// True for a name that may not appear in a trailer (framing, routing,
// authentication, request controls, content description).
bool IsBadTrailer(std::string_view key);

class Trailer {
 public:
  Trailer() = default;
  Trailer(const Trailer&) = delete;
  Trailer& operator=(const Trailer&) = delete;

  // The value of the first entry with the (normalised) name, or null.
  std::string_view Peek(std::string_view key);
  std::string Get(std::string_view key) { return std::string(Peek(key)); }
  void Del(std::string_view key);
  void VisitAll(const ArgsVisitor& f) const { visitArgs(h_, f); }
  // Replace or append an entry (name normalised unless disabled).
  base::Error Set(std::string_view key, std::string_view value);
  base::Error Add(std::string_view key, std::string_view value);
  base::Error setArgBytes(std::string_view key, std::string_view value, bool noValue);
  base::Error addArgBytes(std::string_view key, std::string_view value, bool noValue);
  // Fills a declared name that has no value yet; nothing otherwise.
  base::Error UpdateArgBytes(std::string_view key, std::string_view value);
  // Replaces the declared names with the comma-separated names (normalised
  // in place in the caller's bytes); the result is that of the last name.
  base::Error SetTrailers(std::string& names);
  ArgsList& GetTrailers() { return h_; }
  bool Empty() const { return h_.empty(); }
  // The names joined with ", " (empty when there are none).
  std::string GetBytes() const;
  // The trailer block in the scratch buffer: one line per entry, then CR LF.
  std::string_view Header();
  void AppendBytes(std::string& dst) const;
  void ResetSkipNormalize() { h_.clear(); }
  void Reset() {
    disableNormalizing_ = false;
    ResetSkipNormalize();
  }
  void DisableNormalizing() { disableNormalizing_ = true; }
  bool IsDisableNormalizing() const { return disableNormalizing_; }
  void CopyTo(Trailer* dst) const;

 private:
  ArgsList h_;
  argsKV bufKV_;
  bool disableNormalizing_ = false;
};

}  // namespace tamber::pkg::protocol
