/*
 * Adapts kov::ClientV2 to kovClientInterface, so that the backend depends on an abstract set of
 * operations and a test can put its own class in between. Each method passes context and input to
 * the library function of the same name and returns the result untouched: nothing is retried,
 * timed or mapped here, which is left to the callers. NewClientV2Interface is the way in, since
 * the class itself is visible only in this file.
 */
#include "backend/kov/client_interface.h"

namespace backend::kov {
namespace {

class clientV2Interface final : public kovClientInterface {
 public:
  // Shares ownership of the library client, which therefore lives at least as long as this
  // adapter.
  explicit clientV2Interface(std::shared_ptr<::kov::ClientV2> c) : c_(std::move(c)) {}

  base::Result<::kov::AbortMultipartUploadOutput> AbortMultipartUpload(
      const base::Context& ctx, const ::kov::AbortMultipartUploadInput& input) override {
    return ::kov::AbortMultipartUpload(*c_, ctx, input);
  }
  base::Result<::kov::CompleteMultipartUploadV2Output> CompleteMultipartUploadV2(
      const base::Context& ctx, const ::kov::CompleteMultipartUploadV2Input& input) override {
    return ::kov::CompleteMultipartUploadV2(*c_, ctx, input);
  }
  base::Result<::kov::CreateMultipartUploadV2Output> CreateMultipartUploadV2(
      const base::Context& ctx, const ::kov::CreateMultipartUploadV2Input& input) override {
    return ::kov::CreateMultipartUploadV2(*c_, ctx, input);
  }
  base::Result<::kov::GetObjectV2Output> GetObjectV2(
      const base::Context& ctx, const ::kov::GetObjectV2Input& input) override {
    return ::kov::GetObjectV2(*c_, ctx, input);
  }
  base::Result<::kov::HeadObjectV2Output> HeadObjectV2(
      const base::Context& ctx, const ::kov::HeadObjectV2Input& input) override {
    return ::kov::HeadObjectV2(*c_, ctx, input);
  }
  base::Result<::kov::ListObjectsType2Output> ListObjectsType2(
      const base::Context& ctx, const ::kov::ListObjectsType2Input& input) override {
    return ::kov::ListObjectsType2(*c_, ctx, input);
  }
  base::Result<::kov::ListObjectsV2Output> ListObjectsV2(
      const base::Context& ctx, const ::kov::ListObjectsV2Input& input) override {
    return ::kov::ListObjectsV2(*c_, ctx, input);
  }
  base::Result<::kov::PutObjectV2Output> PutObjectV2(
      const base::Context& ctx, const ::kov::PutObjectV2Input& input) override {
    return ::kov::PutObjectV2(*c_, ctx, input);
  }
  base::Result<::kov::UploadPartV2Output> UploadPartV2(
      const base::Context& ctx, const ::kov::UploadPartV2Input& input) override {
    // The library takes this input by pointer, unlike the others; the pointer refers to the
    // caller's record, whose Content reader is consumed by the upload.
    return ::kov::UploadPartV2(*c_, ctx, &input);
  }

 private:
  std::shared_ptr<::kov::ClientV2> c_;
};

}  // namespace

std::shared_ptr<kovClientInterface> NewClientV2Interface(std::shared_ptr<::kov::ClientV2> c) {
  return std::make_shared<clientV2Interface>(std::move(c));
}

}  // namespace backend::kov
