// The pack format: PackModel (one pack of listed entries with its transfer counters) and
// ObjectEntry (one entry), registered with the run-time type layer so that the JSON codec
// writes them in the checkpoint bucket's form. A pack is owned by one thread at a time,
// except the counters of a pack in transfer: its saver writes and the status readers read them
// through std::atomic_ref, the only way they may be touched while the pack is shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/rtype/record.h"

namespace migrator::pack {

enum class ObjectState : int32_t {
  ObjStateFailed = -1,
  ObjStateInit = 0,
  ObjStateMigrated = 1,
  ObjStateNotExist = 2,
  ObjStateSkip = 3,
};
inline constexpr ObjectState ObjStateFailed = ObjectState::ObjStateFailed;
inline constexpr ObjectState ObjStateInit = ObjectState::ObjStateInit;
inline constexpr ObjectState ObjStateMigrated = ObjectState::ObjStateMigrated;
inline constexpr ObjectState ObjStateNotExist = ObjectState::ObjStateNotExist;
inline constexpr ObjectState ObjStateSkip = ObjectState::ObjStateSkip;

// The two pack types.
inline constexpr const char* PackTypeFile = "file";
inline constexpr const char* PackTypeFolder = "folder";

struct ObjectEntry {
  std::string Key;  // path-escaped in the stored form
  int64_t Size = 0;
  int64_t ActualSize = 0;
  std::string Md5;
  bool IsSymlink = false;
  ObjectState State = ObjStateInit;
  std::string ErrMsg;
  std::string CompletedTime;
  std::string Mtime;
  std::string CRC64;
  std::string Trace;
  bool IgnoreList = false;
  std::string Url;
  int64_t ObjectIndex = 0;  // position in the pack; in memory only

  friend bool operator==(const ObjectEntry&, const ObjectEntry&) = default;
};
RTYPE_RECORD(ObjectEntry,
             RTYPE_FIELD(Key, R"(json:"key" yaml:"key")"),
             RTYPE_FIELD(Size, R"(json:"size" yaml:"size")"),
             RTYPE_FIELD(ActualSize, R"(json:"actual_size" yaml:"actual_size")"),
             RTYPE_FIELD(Md5, R"(json:"md5" yaml:"md5")"),
             RTYPE_FIELD(IsSymlink, R"(json:"is_symlink" yaml:"is_symlink")"),
             RTYPE_FIELD(State, R"(json:"state" yaml:"state")"),
             RTYPE_FIELD(ErrMsg, R"(json:"err_msg" yaml:"err_msg")"),
             RTYPE_FIELD(CompletedTime, R"(json:"completed_time" yaml:"completed_time")"),
             RTYPE_FIELD(Mtime, R"(json:"m_time" yaml:"m_time")"),
             RTYPE_FIELD(CRC64, R"(json:"crc_64" yaml:"crc_64")"),
             RTYPE_FIELD(Trace, R"(json:"trace" yaml:"trace")"),
             RTYPE_FIELD(IgnoreList, R"(json:"ignore_list" yaml:"ignore_list")"),
             RTYPE_FIELD(Url, R"(json:"url" yaml:"url")"),
             RTYPE_FIELD(ObjectIndex, R"(json:"-" yaml:"-")"));

struct PackModel {
  int64_t Level = 0;
  int64_t Order = 0;
  int64_t ObjsCount = 0;
  int64_t ObjsSize = 0;
  int64_t TransferOKCount = 0;
  int64_t TransFailedCount = 0;
  int64_t TransSkipCount = 0;
  int64_t TransNotExistCount = 0;
  int64_t TransferOKBytes = 0;
  int64_t TransFailedBytes = 0;
  int64_t TransSkipBytes = 0;
  int64_t TransNotExistBytes = 0;
  std::vector<ObjectEntry> ObjsList;

  friend bool operator==(const PackModel&, const PackModel&) = default;
};
RTYPE_RECORD(PackModel,
             RTYPE_FIELD(Level, R"(json:"level" yaml:"level")"),
             RTYPE_FIELD(Order, R"(json:"order" yaml:"order")"),
             RTYPE_FIELD(ObjsCount, R"(json:"objs_count" yaml:"objs_count")"),
             RTYPE_FIELD(ObjsSize, R"(json:"objs_size" yaml:"objs_size")"),
             RTYPE_FIELD(TransferOKCount, R"(json:"transfer_ok_count" yaml:"transfer_ok_count")"),
             RTYPE_FIELD(TransFailedCount, R"(json:"trans_failed_count" yaml:"trans_failed_count")"),
             RTYPE_FIELD(TransSkipCount, R"(json:"trans_skip_count" yaml:"trans_skip_count")"),
             RTYPE_FIELD(TransNotExistCount, R"(json:"trans_not_exist_count" yaml:"trans_not_exist_count")"),
             RTYPE_FIELD(TransferOKBytes, R"(json:"transfer_ok_bytes" yaml:"transfer_ok_bytes")"),
             RTYPE_FIELD(TransFailedBytes, R"(json:"trans_failed_bytes" yaml:"trans_failed_bytes")"),
             RTYPE_FIELD(TransSkipBytes, R"(json:"trans_skip_bytes" yaml:"trans_skip_bytes")"),
             RTYPE_FIELD(TransNotExistBytes, R"(json:"trans_not_exist_bytes" yaml:"trans_not_exist_bytes")"),
             RTYPE_FIELD(ObjsList, R"(json:"objs_list" yaml:"objs_list")"));

// An atomic view of one counter of a pack that other threads may read or update.
inline std::atomic_ref<int64_t> Counter(int64_t& field) { return std::atomic_ref<int64_t>(field); }

}  // namespace migrator::pack
