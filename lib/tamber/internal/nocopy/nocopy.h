// The no-copy marker of the message objects: a member that removes copy
// construction and copy assignment from the record holding it, so that the
// record's explicit CopyTo is the only way to copy it. Holds nothing.
#pragma once

namespace tamber::internal::nocopy {

struct NoCopy {
  NoCopy() = default;
  NoCopy(const NoCopy&) = delete;
  NoCopy& operator=(const NoCopy&) = delete;
  void Lock() {}
  void Unlock() {}
};

}  // namespace tamber::internal::nocopy
