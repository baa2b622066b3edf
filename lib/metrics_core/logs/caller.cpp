/*
 * Keeps a per-thread pointer to the source position of the record being written; scopes nest by
 * saving the pointer they replace.
 */
#include "lib/metrics_core/logs/caller.h"

#include <string_view>

namespace metrics_core::logs {
namespace {

thread_local const std::source_location* current = nullptr;

}  // namespace

// Only the address is kept, so where must outlive the scope.
CallerScope::CallerScope(const std::source_location& where) : previous_(current) {
  current = &where;
}

CallerScope::~CallerScope() { current = previous_; }

std::string CurrentCaller() {
  if (current == nullptr) return "";
  std::string_view f(current->file_name());
  size_t slash = f.rfind('/');
  if (slash != std::string_view::npos) f = f.substr(slash + 1);
  return std::string(f) + ":" + std::to_string(current->line());
}

}  // namespace metrics_core::logs
