// The three hook slots, guarded by one mutex, and their not-registered errors.
#include "lib/cobble/apache/hooks.h"

#include <mutex>

namespace cobble::apache {
namespace {

// An empty function object means that nothing is registered in that slot.
struct Slots {
  std::mutex mu;
  CheckTStructFunc check;
  ThriftReadFunc read;
  ThriftWriteFunc write;
};

// Allocated once and never deleted, so the slots outlive every static object's destructor.
Slots& slots() {
  static Slots* s = new Slots();
  return *s;
}

// Returns a copy made under the lock, so the hook itself runs with the lock released. A hook can
// therefore call the registry again without deadlock, and a registration made meanwhile does not
// destroy the function being run.
template <class F>
F Load(F Slots::*member) {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.*member;
}

// Storing an empty function clears the slot, and calls give the not-registered error again.
template <class F>
void Store(F Slots::*member, F fn) {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mu);
  s.*member = std::move(fn);
}

}  // namespace

const base::Error& errCheckTStructNotRegistered() {
  static const base::Error e = base::New("func `RegisterCheckTStruct` not called");
  return e;
}
const base::Error& errThriftReadNotRegistered() {
  static const base::Error e = base::New("func `RegisterThriftRead` not called");
  return e;
}
const base::Error& errThriftWriteNotRegistered() {
  static const base::Error e = base::New("func `RegisterThriftWrite` not called");
  return e;
}

// Calling each accessor once builds its static error now rather than at first use.
void InitHooks() {
  (void)errCheckTStructNotRegistered();
  (void)errThriftReadNotRegistered();
  (void)errThriftWriteNotRegistered();
}

void RegisterCheckTStruct(CheckTStructFunc fn) { Store(&Slots::check, std::move(fn)); }
void RegisterThriftRead(ThriftReadFunc fn) { Store(&Slots::read, std::move(fn)); }
void RegisterThriftWrite(ThriftWriteFunc fn) { Store(&Slots::write, std::move(fn)); }

// The slot is loaded once, so the test and the call see the same function even if another is
// registered in between.
base::Error CheckTStruct(const Value& v) {
  CheckTStructFunc fn = Load(&Slots::check);
  return fn ? fn(v) : errCheckTStructNotRegistered();
}
base::Error ThriftRead(thrift::BufReader* r, const Value& v) {
  ThriftReadFunc fn = Load(&Slots::read);
  return fn ? fn(r, v) : errThriftReadNotRegistered();
}
base::Error ThriftWrite(thrift::BufWriter* w, const Value& v) {
  ThriftWriteFunc fn = Load(&Slots::write);
  return fn ? fn(w, v) : errThriftWriteNotRegistered();
}

}  // namespace cobble::apache
