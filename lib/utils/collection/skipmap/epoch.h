// Epoch-based reclamation for the lock-free readers of the skip maps: memory
// that a writer unlinks is retired here and freed only once no thread that
// could still hold it is inside a Guard. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace utils::collection::skipmap::epoch {

// Pins the calling thread for its lifetime: every pointer loaded from a
// shared structure while a Guard lives stays valid until the Guard ends.
// Guards nest; they must be destroyed on the thread that made them.
class Guard {
 public:
  Guard();
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// Hands p to the reclaimer, which calls deleter(p) once every thread that
// was pinned when p was retired has left its Guard. Call it with a Guard held,
// after p has been made unreachable. The deleter may run on another thread.
void Retire(void* p, void (*deleter)(void*));

template <class T>
void RetireObject(T* p) {
  Retire(p, [](void* q) { delete static_cast<T*>(q); });
}

// Tries to advance the epoch a few times and frees what is safe to free,
// from the calling thread's list and from lists left by ended threads.
// Returns the number of retired objects still waiting (all threads).
size_t Synchronize();

}  // namespace utils::collection::skipmap::epoch
