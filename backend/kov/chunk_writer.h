// ChunkWriter: one multipart upload of the kov backend. Parts may be uploaded by many threads
// at once and finish in any order; the list of finished parts is guarded by the writer's lock
// (only the append runs under it). Close and Abort run after every WriteChunk has returned.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/kov/accounting.h"
#include "backend/kov/client_interface.h"
#include "backend/vfs/fs.h"
#include "backend/vfs/monitor.h"
#include "lib/kov/multipart.h"

namespace backend::kov {

class ChunkWriter final : public vfs::ChunkWriter {
 public:
  ChunkWriter(std::shared_ptr<kovClientInterface> client, std::string bucket, std::string key,
              std::string uploadId, vfs::FileOption fileOption, latencyRecords records,
              std::shared_ptr<vfs::LatencyMonitor> monitor);

  base::Error Abort(const base::Context& ctx) override;
  base::Result<vfs::Result> Close(const base::Context& ctx) override;
  base::Error WriteChunk(const base::Context& ctx, int chunkNumber, base::Reader& reader) override;

  // Appends one finished part under the lock.
  void StoreUploadPart(::kov::UploadedPartV2 part);
  // The finished parts in the order they finished.
  std::vector<::kov::UploadedPartV2> Parts() const;
  const std::string& UploadID() const { return uploadId; }

 private:
  std::shared_ptr<kovClientInterface> client;
  std::string bucket;
  std::string key;
  std::string uploadId;
  mutable std::mutex mu;
  std::vector<::kov::UploadedPartV2> part;  // guarded by mu
  vfs::FileOption fileOption;  // its Crc64 is the CRC-64 to expect at completion
  latencyRecords records;
  std::shared_ptr<vfs::LatencyMonitor> monitor;
};

// The number of unread bytes of a body that can tell it, else 0 (unknown).
int64_t knownLength(base::Reader& r);

}  // namespace backend::kov
