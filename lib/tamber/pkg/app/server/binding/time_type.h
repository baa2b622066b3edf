// Registers the time value with the run-time type layer so that request binding can key its
// built-in time decoder on it. Include it wherever rtype::TypeOf<base::Time>() is used.
#pragma once

#include "lib/base/time.h"
#include "lib/rtype/record.h"

namespace base {
RTYPE_RECORD(Time);
}  // namespace base
