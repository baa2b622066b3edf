// The values the service logger takes once from the host environment at start-up: the text
// line fields, the zone, the marked form, the image version and the metrics clients. Safe from
// any thread; computed on first use.
#pragma once

#include <array>
#include <string>

#include "lib/platform/logs/logger.h"

namespace platform::logs {

// The setup NewLogger(bufLen) uses.
const LoggerSetup& PackageSetup();

// The first five bytes of the third blank-separated piece of the default text form of a time
// ("2006-01-02 15:04:05.999 +0800 CST" gives "+0800"); zero bytes when there is no such piece.
std::array<char, 5> zoneFromTimeText(const std::string& text);

}  // namespace platform::logs
