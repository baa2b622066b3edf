// Checks of bucket names, object keys and enumerated inputs made before any request is built,
// and the content-type recognizer that gives object requests their default media type. Each
// check returns one of the shared client errors (compare by identity). Stateless; safe from any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/kov/enums.h"

namespace kov {

base::Error IsValidBucketName(std::string_view name);
base::Error isValidBucketName(std::string_view name, bool isCustomDomain);
base::Error validKey(std::string_view key);
base::Error isValidKey(std::string_view key, const std::vector<std::string>& keys = {});
base::Error isValidNames(std::string_view bucket, std::string_view key, bool isCustomDomain,
                         const std::vector<std::string>& keys = {});

base::Error isValidACL(std::string_view aclType);
base::Error isValidStorageClass(std::string_view storageClass);
base::Error isValidGrantee(std::string_view granteeType);
base::Error isValidCannedType(std::string_view cannedType);
base::Error isValidAzRedundancy(std::string_view redundancyType);
base::Error isValidMetadataDirective(std::string_view directiveType);
base::Error isValidPermission(std::string_view permissionType);
base::Error isValidSSECAlgorithm(std::string_view algorithm);

class ContentTypeRecognizer {
 public:
  virtual ~ContentTypeRecognizer() = default;
  // The media type of the key, or "" for none.
  virtual std::string ContentType(std::string_view objectKey) const = 0;
};

// By the extension of the key's last element: the table's type, "binary/octet-stream" for an
// unknown or empty extension, nothing for an empty key.
class ExtensionBasedContentTypeRecognizer final : public ContentTypeRecognizer {
 public:
  std::string ContentType(std::string_view objectKey) const override;
};

}  // namespace kov
