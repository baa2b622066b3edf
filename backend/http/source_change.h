// Whether an object of an HTTP source changed between the answer its body was read from and a
// later answer about it. Pure functions over immutable entries; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "backend/vfs/object_info.h"

namespace backend::http {

// What differs between the answer read and a later answer now, in words; empty when both show
// the same object. Lengths and entity tags count where both answers give them. A Last-Modified
// that differs counts too, unless the server shows that it stamps every answer with the time it
// was made: each answer's Last-Modified is its own Date, and either both give one entity tag, or
// proof (an answer at least a second after now) gives a Last-Modified that moved on with its Date
// to a second neither answer showed, later or earlier (a server's clock may be set back), while
// the length and tag stayed. Entries that are not HTTP entries are compared by size and
// modification time. readLength: the bytes the read answer's body held, its length where the
// answer gave none (a chunked answer); -1 when not known.
std::string SourceChange(const vfs::ObjectInfo& read, const vfs::ObjectInfo& now, int64_t readLength = -1,
                         const vfs::ObjectInfo* proof = nullptr);

// True when SourceChange(read, now) finds nothing but a Last-Modified that moved as a stamping
// server's does, with nothing yet showing that the server stamps: an answer a second or more
// after now, passed as proof, can tell.
bool StampUnproven(const vfs::ObjectInfo& read, const vfs::ObjectInfo& now, int64_t readLength = -1);

}  // namespace backend::http
