// The listing rule's 16-byte digest of one key (a group's digest is the sum of its keys'):
// SipHash-2-4 with its 128-bit output, under a key drawn once a process, so that nobody who
// names keys can make two sets of them look alike. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/kov/digest_set.h"

namespace kov {

// The digest of key under the process's own secret.
Digest KeyDigest(std::string_view key);

// SipHash-2-4, 128-bit output, of data under the key (k0, k1): halves as the reference
// implementation's output bytes read little-endian.
Digest SipHash128(uint64_t k0, uint64_t k1, std::string_view data);

}  // namespace kov
