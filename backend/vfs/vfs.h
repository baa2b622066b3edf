// The storage abstraction in one include: interfaces, records, errors, samples, FilterEntry.
#pragma once

#include "backend/vfs/errors.h"
#include "backend/vfs/filter_entry.h"
#include "backend/vfs/fs.h"
#include "backend/vfs/monitor.h"
#include "backend/vfs/object_info.h"
#include "backend/vfs/options.h"
