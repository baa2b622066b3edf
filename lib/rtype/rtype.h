// The run-time type layer in one include: descriptors (type.h), TypeOf (type_of.h), record
// registration (record.h), struct tags (tag.h) and rtype::Any (any.h).
#pragma once

#include "lib/rtype/any.h"
#include "lib/rtype/record.h"
#include "lib/rtype/tag.h"
#include "lib/rtype/type.h"
#include "lib/rtype/type_of.h"
