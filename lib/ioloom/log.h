// The package logger of the poller: every message begins "IOLOOM: ". The logger can be replaced
// once at start-up (before any connection exists); reading it is then safe from any thread.
#pragma once

#include "lib/utils/util/logger/logger.h"

namespace ioloom {

utils::util::logger::Logger& logger();
// Replaces the package logger; the logger must live for the rest of the process.
void SetLogger(utils::util::logger::Logger* l);

}  // namespace ioloom
