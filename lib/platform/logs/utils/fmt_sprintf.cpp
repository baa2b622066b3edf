/*
 * Keeps the process-wide masking mode in one atomic and classifies verb lists.
 */
#include "lib/platform/logs/utils/fmt_sprintf.h"

namespace platform::logs::utils {
namespace {
std::atomic<int> mode{modeMaskDefault};
}  // namespace

MaskMode maskMode() { return static_cast<MaskMode>(mode.load(std::memory_order_relaxed)); }
void SetMaskMode(MaskMode m) { mode.store(m, std::memory_order_relaxed); }

namespace fmt_sprintf_detail {

// Holds for an empty list too; "vd" gives true, "vs" false because s is outside the set.
bool onlyAddressVerbsInside(std::u32string_view verbs) {
  return verbs.find_first_not_of(U"vdxXbo") == std::u32string_view::npos;
}

}  // namespace fmt_sprintf_detail

}  // namespace platform::logs::utils
