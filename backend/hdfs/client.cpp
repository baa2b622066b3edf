/*
 * Adapts the platform HDFS client to the backend's narrow interface. The wrapper passes each call
 * straight to its shared client, and Open also puts the returned reader into an adapter that owns
 * it, so the file lives as long as the ReadSeekCloser handed out.
 */
#include "backend/hdfs/client.h"

namespace backend::hdfs {

namespace {

class openedFile final : public ReadSeekCloser {
 public:
  explicit openedFile(std::unique_ptr<sys::hdfs::FileReader> f) : f_(std::move(f)) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return f_->Read(p, n); }
  base::Result<int64_t> Seek(int64_t offset, int whence) override { return f_->Seek(offset, whence); }
  base::Error Close() override { return f_->Close(); }
  FileInfo Stat() const override { return f_->Stat(); }

 private:
  std::unique_ptr<sys::hdfs::FileReader> f_;
};

}  // namespace

base::Result<std::unique_ptr<ReadSeekCloser>> hdfsClientWrapper::Open(const base::Context& ctx, const std::string& name) {
  auto f = client_->Open(ctx, name);
  // The client's error goes back unchanged, so sentinel checks such as IsNotFoundError still work
  // on it.
  if (!f.ok()) return f.err();
  return std::unique_ptr<ReadSeekCloser>(new openedFile(std::move(*f)));
}

base::Result<std::vector<FileInfo>> hdfsClientWrapper::ReadDir(const base::Context& ctx, const std::string& dirname) {
  return client_->ReadDir(ctx, dirname);
}

base::Result<FileInfo> hdfsClientWrapper::Stat(const base::Context& ctx, const std::string& name) {
  return client_->Stat(ctx, name);
}

}  // namespace backend::hdfs
