// The older per-bucket handle: a checked bucket name with the client it was made from. The
// older object operations (in fetch.h, delete.h, append.h, attributes.h, copy.h and acl.h) take
// it as their first argument and build their requests on its name. A handle is immutable and
// may be shared by any number of threads; the client must outlive it.
#pragma once

#include <memory>
#include <string>

#include "lib/base/result.h"
#include "lib/kov/client.h"

namespace kov {

class Bucket {
 public:
  Bucket(std::string name, const Client* client)
      : name(std::move(name)), client(client), baseClient(client->baseClient) {}

  std::string name;
  const Client* client;  // not owned
  std::shared_ptr<kov::baseClient> baseClient;
};

// A handle on the named bucket; the bucket-name error when the name is refused (the plain rule,
// also on a custom-domain client).
base::Result<Bucket> NewBucket(const Client& c, const std::string& name);

}  // namespace kov
