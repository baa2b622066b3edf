// kovClientInterface: the nine operations of the kov object-store client that the kov backend
// uses, and its implementation over kov::ClientV2. Every call takes the call's context and an
// input record; the client is safe for concurrent requests from any number of threads.
#pragma once

#include <memory>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/client.h"
#include "lib/kov/list.h"
#include "lib/kov/multipart.h"
#include "lib/kov/object.h"

namespace backend::kov {

class kovClientInterface {
 public:
  virtual ~kovClientInterface() = default;
  virtual base::Result<::kov::AbortMultipartUploadOutput> AbortMultipartUpload(
      const base::Context& ctx, const ::kov::AbortMultipartUploadInput& input) = 0;
  virtual base::Result<::kov::CompleteMultipartUploadV2Output> CompleteMultipartUploadV2(
      const base::Context& ctx, const ::kov::CompleteMultipartUploadV2Input& input) = 0;
  virtual base::Result<::kov::CreateMultipartUploadV2Output> CreateMultipartUploadV2(
      const base::Context& ctx, const ::kov::CreateMultipartUploadV2Input& input) = 0;
  virtual base::Result<::kov::GetObjectV2Output> GetObjectV2(
      const base::Context& ctx, const ::kov::GetObjectV2Input& input) = 0;
  virtual base::Result<::kov::HeadObjectV2Output> HeadObjectV2(
      const base::Context& ctx, const ::kov::HeadObjectV2Input& input) = 0;
  virtual base::Result<::kov::ListObjectsType2Output> ListObjectsType2(
      const base::Context& ctx, const ::kov::ListObjectsType2Input& input) = 0;
  virtual base::Result<::kov::ListObjectsV2Output> ListObjectsV2(
      const base::Context& ctx, const ::kov::ListObjectsV2Input& input) = 0;
  virtual base::Result<::kov::PutObjectV2Output> PutObjectV2(
      const base::Context& ctx, const ::kov::PutObjectV2Input& input) = 0;
  virtual base::Result<::kov::UploadPartV2Output> UploadPartV2(
      const base::Context& ctx, const ::kov::UploadPartV2Input& input) = 0;
};

// The interface over a built ClientV2.
std::shared_ptr<kovClientInterface> NewClientV2Interface(std::shared_ptr<::kov::ClientV2> c);

}  // namespace backend::kov
