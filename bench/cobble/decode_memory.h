// The decode-memory case of the codec benchmark: heap taken per input byte by decodes of the
// management records. Call from one thread.
#pragma once

namespace cobble_bench {

// Prints one "cobble decode memory / input ratio" line per case.
void PrintDecodeMemoryRatios();

}  // namespace cobble_bench
