/*
 * Checks request arguments before they are used and guesses a content type from an object key.
 * Each check returns an empty Error on success and a fixed error value otherwise, so callers test
 * the result as a condition and pass it on. The combined name check stops at the first failure,
 * and the enumerated values share one list lookup.
 */
#include "lib/kov/validate.h"

#include <unordered_map>

#include "lib/kov/error.h"
#include "lib/kov/mime_table.h"

namespace kov {
namespace {

// Compares exactly, including case. An empty value passes only if the accepted list contains an
// empty entry.
template <size_t N>
base::Error OneOf(std::string_view v, const std::array<std::string_view, N>& accepted,
                  const base::Error& err) {
  for (std::string_view a : accepted) {
    if (v == a) return {};
  }
  return err;
}

// Built once on first use; C++ makes that initialization thread-safe. The map is never freed, so
// lookups during program exit still work. Its views need the text of kMimeRows to stay alive, and
// for a repeated extension emplace keeps the first row.
const std::unordered_map<std::string_view, std::string_view>& Mime() {
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>();
    m->reserve(kMimeRows.size());
    for (const MimeRow& r : kMimeRows) m->emplace(r.extension, r.mediaType);
    return m;
  }();
  return *table;
}

}  // namespace

// The length check comes first, so "A" reports a length error and not a character error, and
// front() and back() below always have a byte to read. Dots and capitals are refused as
// characters.
base::Error IsValidBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return InvalidBucketNameLength;
  for (unsigned char c : name) {
    // Every byte of a multi-byte character is outside the set, so testing bytes equals testing
    // the first byte of each character.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return InvalidBucketNameCharacter;
  }
  if (name.front() == '-' || name.back() == '-') return InvalidBucketNameStartingOrEnding;
  return {};
}

// With a custom domain the bucket name is not looked at, so even an empty one passes.
base::Error isValidBucketName(std::string_view name, bool isCustomDomain) {
  if (isCustomDomain) return {};
  return IsValidBucketName(name);
}

base::Error validKey(std::string_view key) {
  if (key.empty()) return InvalidObjectNameLength;
  return {};
}

base::Error isValidKey(std::string_view key, const std::vector<std::string>& keys) {
  if (base::Error e = validKey(key)) return e;
  for (const std::string& k : keys) {
    if (base::Error e = validKey(k)) return e;
  }
  return {};
}

// The bucket is checked before the keys, so when both are bad the bucket's error is returned.
base::Error isValidNames(std::string_view bucket, std::string_view key, bool isCustomDomain,
                         const std::vector<std::string>& keys) {
  if (base::Error e = isValidBucketName(bucket, isCustomDomain)) return e;
  return isValidKey(key, keys);
}

base::Error isValidACL(std::string_view v) { return OneOf(v, kACLTypes, InvalidACL); }
base::Error isValidStorageClass(std::string_view v) {
  return OneOf(v, kStorageClassTypes, InvalidStorageClass);
}
base::Error isValidGrantee(std::string_view v) { return OneOf(v, kGranteeTypes, InvalidGrantee); }
base::Error isValidCannedType(std::string_view v) { return OneOf(v, kCannedTypes, InvalidCanned); }
base::Error isValidAzRedundancy(std::string_view v) {
  return OneOf(v, kAzRedundancyTypes, InvalidAzRedundancy);
}
base::Error isValidMetadataDirective(std::string_view v) {
  return OneOf(v, kMetadataDirectiveTypes, InvalidMetadataDirective);
}
base::Error isValidPermission(std::string_view v) {
  return OneOf(v, kPermissionTypes, InvalidPermission);
}
base::Error isValidSSECAlgorithm(std::string_view v) {
  return OneOf(v, kSSECAlgorithms, InvalidSSECAlgorithm);
}

std::string ExtensionBasedContentTypeRecognizer::ContentType(std::string_view objectKey) const {
  if (objectKey.empty()) return {};
  std::string_view ext;
  size_t dot = objectKey.rfind('.');
  // A dot counts only within the last path segment: "a/b.tar.gz" gives "gz", while "dir.d/file"
  // gives no extension because a slash follows the dot.
  if (dot != std::string_view::npos && objectKey.find('/', dot) == std::string_view::npos) {
    ext = objectKey.substr(dot + 1);
  }
  // The extension is looked up as written, without changing its case. A missing or unknown one
  // falls back to the generic type unless the table has a row for it.
  auto it = Mime().find(ext);
  if (it == Mime().end()) return "binary/octet-stream";
  return std::string(it->second);
}

}  // namespace kov
