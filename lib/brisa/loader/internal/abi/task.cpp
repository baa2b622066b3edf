// Per-thread task descriptors and the stack-growth routine of the kernel wrappers.
#include "lib/brisa/loader/internal/abi/task.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace brisa::loader::internal::abi {
namespace {

// Called from generated code with the stack pointer possibly 8 bytes off the C alignment.
__attribute__((force_align_arg_pointer, noreturn)) void stackExhausted() {
  static const char msg[] = "fatal error: stack exhausted in a native kernel wrapper\n";
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  abort();
}

std::atomic<MoreStackFn> moreStack{stackExhausted};

Task makeTask() {
  Task t;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* lo = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &lo, &size) == 0) {
      t.StackLo = reinterpret_cast<uintptr_t>(lo);
      t.StackHi = t.StackLo + size;
    }
    pthread_attr_destroy(&attr);
  }
  t.StackGuard0 = t.StackLo == 0 ? 0 : t.StackLo + kStackGuardReserve;
  return t;
}

}  // namespace

Task* CurrentTask() {
  thread_local Task task = makeTask();
  return &task;
}

uintptr_t F_morestack_noctxt() { return reinterpret_cast<uintptr_t>(moreStack.load()); }

MoreStackFn SetMoreStack(MoreStackFn fn) { return moreStack.exchange(fn); }

}  // namespace brisa::loader::internal::abi
