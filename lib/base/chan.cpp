#include "lib/base/chan.h"

namespace base {

// Built before ordinary static objects, so other files' static errors may wrap it.
__attribute__((init_priority(101))) const Error ErrChanClosed = New("send on closed channel");

}  // namespace base
