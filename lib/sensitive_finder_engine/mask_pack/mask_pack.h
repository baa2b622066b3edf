// Field-annotation masking: masked copies of values whose records mark sensitive fields with
// the tag `mask:"<rule>"`, walked through pointers, lists, arrays, maps, rtype::Any holders and
// nested records (registered with rtype). Every text and list of bytes under a marked field is
// masked, whatever holds it and whatever its member's name; what lies deeper than the walk goes
// is zeroed in the copy, never shown. A target shared within the value is masked once and its
// copy shared (once per depth it is reached at, where the depth limit cuts its copy); where a
// cycle comes back to a target being copied, the copy ends at a zero value of the target, so it
// holds no cycle and copies the cycle's records once. Values passed in are never changed. Safe
// from any number of threads; the per-type field tables are shared under a reader-writer lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rtype/any.h"

namespace sensitive_finder_engine::mask_pack {

using MaskFunc = std::function<std::string(std::string_view)>;

// The rule name that walks into a field instead of masking it as text.
inline constexpr std::string_view kNestedStruct = "nested_struct";

// The value itself (moved back) when nothing in it needs masking, else a masked copy of the same
// type.
rtype::Any MaskInterface(rtype::Any value);

// The list itself (moved back, same storage) when no element needs masking; else a new list of
// the same length whose elements that need masking are masked copies and whose other elements are
// the values passed in.
std::vector<rtype::Any> MaskInterfaceSlice(std::vector<rtype::Any> values);

// Whether a value of type t at v needs masking: it is, or holds through pointers, lists, maps or
// Any holders, a record with a member that carries a mask tag.
bool needMask(const rtype::Type* t, const void* v);

// One walk shared by several masking calls over parts of one value (the records a list holds,
// each masked on its own): a target the parts share is searched and masked once, and its copy
// shared, as within one call. The values passed in must stay alive and unchanged until the
// session ends. Used by one thread.
class MaskSession {
 public:
  MaskSession();
  ~MaskSession();
  MaskSession(const MaskSession&) = delete;
  MaskSession& operator=(const MaskSession&) = delete;

  // needMask within the session.
  bool NeedMask(const rtype::Type* t, const void* v);
  // A masked copy of the value of type t at v; nil when nothing in it needs masking.
  rtype::Any Mask(const rtype::Type* t, const void* v);

 private:
  struct State;
  struct Spare;
  std::unique_ptr<State> state_;  // made (or taken from spare_) at the first call
  // The storage of the session that ended last on this thread, emptied, for the next one (a
  // thread may open one session per element of a list, one after the other).
  static thread_local Spare spare_;
};

// The text masked by the named rule ("email", "mobile") or, for another word, by the masker's
// kind of that name (its "unknown" rule when there is none).
std::string maskStringByTag(std::string_view tag, std::string_view text);

// Fills the named rules; the engine's start-up calls it (later calls do nothing).
void initMaskRule();

// How many record types have a field table (for tests).
size_t RecursiveTagSize();

}  // namespace sensitive_finder_engine::mask_pack
