// The older per-bucket handle.
#include "lib/kov/bucket_handle.h"

#include "lib/kov/validate.h"

namespace kov {

base::Result<Bucket> NewBucket(const Client& c, const std::string& name) {
  // The plain rule: a handle names a real bucket even on a custom-domain client.
  if (base::Error e = isValidBucketName(name, false)) return e;
  return Bucket(name, &c);
}

}  // namespace kov
