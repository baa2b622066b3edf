// The log-shipping messages Msg (one log record: a payload and string tags) and MsgBatch (the
// records of one packet), with their hand-written proto3 codec (msg.proto). Records are plain
// values: one thread at a time changes a record; encoding only reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace log_yard::wexsdk {

extern const base::Error ErrInvalidLengthMsg;  // "proto: negative length found during unmarshaling"
extern const base::Error ErrIntOverflowMsg;    // "proto: integer overflow"

using Tags = std::unordered_map<std::string, std::string>;

// One log record. An empty tag map and no tag map encode the same.
struct Msg {
  // The payload (proto field "msg"): the log line as bytes.
  std::string Payload;
  wexsdk::Tags Tags;

  // The exact number of bytes MarshalTo writes.
  int64_t Size() const;
  // The encoding, in one allocation of exactly Size() bytes; never fails.
  std::string Marshal() const;
  // Writes the encoding at out, which holds at least Size() bytes; returns the count written.
  size_t MarshalTo(uint8_t* out) const;
  // Decodes into this record: tags are added, the payload replaced.
  base::Error Unmarshal(std::string_view in);
  void Reset();

  const std::string& GetMsg() const { return Payload; }
  const wexsdk::Tags& GetTags() const { return Tags; }
};

// The records of one packet, in order; the batch shares the records, never holds a null one.
struct MsgBatch {
  std::vector<std::shared_ptr<Msg>> Msgs;

  int64_t Size() const;
  std::string Marshal() const;
  size_t MarshalTo(uint8_t* out) const;
  // Decodes into this batch: records are appended.
  base::Error Unmarshal(std::string_view in);
  void Reset() { Msgs.clear(); }

  const std::vector<std::shared_ptr<Msg>>& GetMsgs() const { return Msgs; }
};

// Makes every key and value of tags valid UTF-8 (each bad byte becomes U+FFFD), as proto3
// requires of string fields: a receiver refuses the whole packet otherwise. No tag is lost: a
// mended key that equals a valid key or another mended one is numbered ("k\uFFFD#2").
void MakeTagsValidUTF8(Tags* tags);

// Drops whole tags until the tags' text (key and value bytes) is within limit: a record's tags,
// grown by mending or long to begin with, never make its packet too large for the log agent and
// cost its batch-mates. The largest tags go first; of tags of one size, the one whose key comes
// later in byte order goes first. "_taskName" is never dropped, and no value is cut.
void FitTags(Tags* tags, size_t limit);

// Writes the varint of v at buf[offset] and returns the offset behind it.
size_t encodeVarintMsg(uint8_t* buf, size_t offset, uint64_t v);
// The size of the varint of x, 1 to 10.
int sovMsg(uint64_t x);
// The number of bytes the field starting (at its key) at in[0] occupies. Groups are walked
// without recursion, so nesting costs no stack. The end is not compared with the input's end
// for fixed-size and length-delimited fields: callers do that.
base::Result<int64_t> skipMsg(std::string_view in);

}  // namespace log_yard::wexsdk
