// Error texts and the state-machine pool.
#include "lib/brisa/internal/native/types/types.h"

#include <mutex>
#include <new>
#include <vector>

namespace brisa::internal::native::types {

// Turns error codes into text and recycles StateMachine records through one process-wide pool. A
// code indexes this table directly, so its order must follow the ERR_ values 0 to 10.
const std::string_view ParsingErrorTexts[11] = {
    "ok",
    "eof",
    "invalid char",
    "invalid escape char",
    "invalid unicode escape",
    "integer overflow",
    "invalid number format",
    "recursion exceeded max depth",
    "float number is infinity",
    "mismatched type with value",
    "invalid UTF8",
};

std::string ParsingError::Message() const {
  // Codes outside the table, such as ERR_NOT_FOUND, become "unknown error 33".
  if (code_ < 11) return std::string(ParsingErrorTexts[code_]);
  return "unknown error " + std::to_string(code_);
}

std::string ParsingError::Error() const { return "json: error when parsing input: " + Message(); }

namespace {

// Records are 32 KiB each; the pool keeps at most this many idle ones.
constexpr size_t kMaxPooledStateMachines = 64;

struct StateMachinePool {
  std::mutex mu;
  std::vector<StateMachine*> free;
};

StateMachinePool& Pool() {
  // Never deleted, so records can still be returned while static objects are being destroyed.
  static StateMachinePool* pool = new StateMachinePool();  // lives until the process ends
  return *pool;
}

}  // namespace

StateMachine* NewStateMachine() {
  StateMachinePool& pool = Pool();
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    if (!pool.free.empty()) {
      StateMachine* m = pool.free.back();
      pool.free.pop_back();
      return m;
    }
  }
  // Allocates after the lock is released, so other threads need not wait for it.
  return new StateMachine{};
}

void FreeStateMachine(StateMachine* m) {
  if (m == nullptr) return;
  StateMachinePool& pool = Pool();
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.free.size() < kMaxPooledStateMachines) {
      pool.free.push_back(m);
      return;
    }
  }
  // Reached when the pool is full; the record is freed outside the lock.
  delete m;
}

}  // namespace brisa::internal::native::types
