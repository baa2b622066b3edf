// SPIFFE IDs (spiffe://trust-domain/path) and trust domains: parsing with the checks of the
// SPIFFE URI form, and printing. Plain immutable values, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/base/url.h"

namespace vesk::spiffeid {

class ID;

class TrustDomain {
 public:
  TrustDomain() = default;
  // The name, already in lower case.
  explicit TrustDomain(std::string name) : name_(std::move(name)) {}

  const std::string& String() const { return name_; }
  // The ID of this trust domain with an empty path.
  ID ToID() const;
  // "spiffe://" and the name; "" for the zero trust domain.
  std::string IDString() const;
  bool IsZero() const { return name_.empty(); }
  friend bool operator==(const TrustDomain&, const TrustDomain&) = default;

 private:
  std::string name_;
};

class ID {
 public:
  ID() = default;
  ID(TrustDomain td, std::string path) : td_(std::move(td)), path_(std::move(path)) {}

  const TrustDomain& GetTrustDomain() const { return td_; }
  // The decoded path: empty, or starting with "/".
  const std::string& Path() const { return path_; }
  bool IsZero() const { return td_.IsZero(); }
  // The URL spiffe://<trust domain><path>; an empty URL for a zero ID.
  base::URL URL() const;
  // The URL's text, the path percent-encoded; "" for a zero ID.
  std::string String() const;
  friend bool operator==(const ID&, const ID&) = default;

 private:
  TrustDomain td_;
  std::string path_;
};

// Parses the text as a URI, then checks it as FromURI does.
base::Result<ID> FromString(std::string_view text);
// Checks a parsed URI; null fails with "ID is nil".
base::Result<ID> FromURI(const base::URL* u);

}  // namespace vesk::spiffeid
