// The older per-bucket handle.
#include "lib/kov/bucket_handle.h"

#include "lib/kov/validate.h"

namespace kov {

base::Result<Bucket> NewBucket(const Client& c, const std::string& name) {
  if (base::Error e = isValidBucketName(name, c.isCustomDomain)) return e;
  return Bucket(name, &c);
}

}  // namespace kov
