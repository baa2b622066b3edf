// What remains of the metrics library's version-3 facade: its global-tag option with the tag
// check and encoding, its pool of byte packets, the names of its metric types, the check for
// the host agent's socket, and its start-up settings. The pool may be used from any thread;
// Init runs once on the start-up thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace metrics::v3 {

struct T {
  std::string Name;
  std::string Value;
};

inline constexpr size_t maxTagLen = 255;
inline constexpr unsigned maxASCII = 127;

// The one field of a version-3 client that options here touch: "name=value" pairs joined by "|".
struct clientRecord {
  std::string globalTags;
};
// Applied while a client is made; a refused option reports why and changes nothing.
using ClientOption = std::function<base::Error(clientRecord&)>;

// 1 to 255 bytes, each plain ASCII.
bool isValidString(std::string_view s);
// Appends the valid tags ("|" before each when the buffer is not empty); invalid ones are skipped.
std::string appendTags(std::string buf, const std::vector<T>& tags);
// Refuses the whole list with "global tag %s:%s is not valid" when one tag fails the check.
ClientOption SetGlobalTags(std::vector<T> tags);

// A pooled byte buffer: three zero bytes, room for 128.
using packet = std::unique_ptr<std::string>;
packet newPacket();
// Pools a packet whose room is at most 131072 bytes, cut back to three zero bytes.
void Recycle(packet p);
size_t pooledPackets();

enum mType : int { unknownType = 1, counterType = 2, timerType = 3, rateCounterType = 4, storeType = 5, meterType = 6 };
// 2 "counter", 3 "timer", 4 "rate_counter", 5 "store", 6 "meter", else "unknown".
std::string_view String(mType t);

const base::Error& errOddKeyValueCount();  // "the size of key-value list is odd"
const base::Error& ErrDisposed();          // "queue: disposed"
const base::Error& ErrEmpty();             // "queue: poll empty"

// Whether the host metrics agent's socket exists.
bool isAgentExists(const std::string& path = "/opt/tmp/sock/metric_sdk1_seqpacket.sock");

// The settings read at start.
struct startupSettings {
  bool debug = false;
  bool detailLog = false;
  std::string defaultCollector;
  int64_t shards = 1;
  int64_t dropWatermark = 0;
  bool agentExists = false;
  bool inDRAVIK = false;
};
const startupSettings& Settings();
// inDRAVIK: whether the process runs in the container platform (from the environment layer).
void Init(bool inDRAVIK);

}  // namespace metrics::v3
