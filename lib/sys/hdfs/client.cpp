/*
 * Serves file status, directory listings and file reads by asking the NameNode for metadata and
 * DataNodes for content. Client turns each request into a NameNode call and checks the answer
 * before using it. Client::Open contacts no DataNode: the FileReader it returns locates blocks
 * when a read needs them and keeps one BlockReader open at a time. When a DataNode fails,
 * FileReader records its address in failed_ and continues from pos_ with another location of the
 * same block.
 */
#include "lib/sys/hdfs/client.h"

#include <algorithm>

#include "lib/base/path.h"
#include "lib/sys/hdfs/datanode_sasl.h"
#include "lib/sys/hdfs/errors.h"
#include "lib/sys/hdfs/name_order.h"

namespace sys::hdfs {

namespace pb = sys_hdfs_proto;

namespace {

// What a NameNode sends for one directory: at most 6,400,000 entries (the most its limit on
// the items of a directory can be set to), in pages of dfs.ls.limit entries (1,000 by
// default). A listing past either bound comes from a NameNode that never ends it.
constexpr size_t kMaxListingEntries = 6400000;
constexpr size_t kMaxListingPages = 1u << 16;
// The bytes of a file located per getBlockLocations call: the answer stays small whatever the
// file's size (the next blocks are located when a read reaches them).
constexpr int64_t kLocateWindow = int64_t{1} << 30;

FileInfo infoOf(const pb::HdfsFileStatusProto& st, std::string name) {
  FileInfo fi;
  fi.Name = std::move(name);
  fi.IsDir = st.filetype() == pb::HdfsFileStatusProto::IS_DIR;
  // The lengths arrive unsigned; clamping keeps a huge one from turning negative.
  fi.Size = fi.IsDir ? 0 : static_cast<int64_t>(std::min<uint64_t>(st.length(), INT64_MAX));
  // Keeps the nine permission bits and drops higher ones: 01755 becomes 0755.
  fi.Mode = (st.permission().perm() & 0777) | (fi.IsDir ? ModeDir : 0);
  // The bound leaves room to turn milliseconds into nanoseconds, a factor of 1,000,000, within
  // int64.
  fi.ModTime = base::Time::UnixMilli(static_cast<int64_t>(std::min<uint64_t>(st.modification_time(), INT64_MAX / 1000000)));
  return fi;
}

std::string baseName(const std::string& path) {
  std::string b = base::path::Base(path);
  return b == "." ? "" : b;
}

// A name that passes is a single path element, so joining it to its directory cannot lead
// elsewhere.
bool validName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

base::Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  if (options.Kerberos && options.KerberosServicePrincipleName.empty()) {
    return base::New("hdfs: kerberos authentication needs the namenode's service principal name");
  }
  auto protection = ParseDataTransferProtection(options.DataTransferProtection);
  if (!protection.ok()) return protection.err();
  // Built from options before they are moved into the Client below.
  NamenodeAuth auth{options.User, options.Kerberos, options.KerberosServicePrincipleName};
  auto nn = Namenode::Connect(options.Addresses, std::move(auth), options.Timeout);
  if (!nn.ok()) return nn.err();
  return std::shared_ptr<Client>(new Client(std::move(options), std::move(*nn), *protection));
}

base::Error Client::Call(const base::Context& ctx, const std::string& method, const google::protobuf::MessageLite& req,
                         google::protobuf::MessageLite* resp) const {
  return nn_->Call(ctx, method, req, resp);
}

base::Result<FileInfo> Client::Stat(const base::Context& ctx, const std::string& name) const {
  pb::GetFileInfoRequestProto req;
  req.set_src(name);
  pb::GetFileInfoResponseProto resp;
  if (base::Error err = Call(ctx, "getFileInfo", req, &resp)) return NewPathError("stat", name, err);
  // A missing status is how the NameNode says that the path does not exist; it is not a call
  // error.
  if (!resp.has_fs()) return NewPathError("stat", name, ErrNotExist);
  return infoOf(resp.fs(), baseName(name));
}

// Fetches page after page, each starting after the last name received. Any error discards the
// entries collected so far, so a caller never takes a partial listing for a full one.
base::Result<std::vector<FileInfo>> Client::ReadDir(const base::Context& ctx, const std::string& dirname) const {
  std::vector<FileInfo> out;
  std::string startAfter;
  for (size_t page = 0; page < kMaxListingPages; page++) {
    pb::GetListingRequestProto req;
    req.set_src(dirname);
    req.set_startafter(startAfter);
    req.set_needlocation(false);
    pb::GetListingResponseProto resp;
    if (base::Error err = Call(ctx, "getListing", req, &resp)) return NewPathError("readdir", dirname, err);
    if (!resp.has_dirlist()) return NewPathError("readdir", dirname, ErrNotExist);
    const auto& list = resp.dirlist().partiallisting();
    // Listing a file yields one entry, the file itself, with an empty name. This must come before
    // validName, which would report that as an invalid name.
    if (page == 0 && list.size() == 1 && list[0].path().empty() &&
        list[0].filetype() != pb::HdfsFileStatusProto::IS_DIR) {
      return NewPathError("readdir", dirname, base::New("not a directory"));
    }
    // Tests the entries received and those announced, so an oversized listing fails early.
    if (out.size() + static_cast<size_t>(list.size()) > kMaxListingEntries ||
        resp.dirlist().remainingentries() > kMaxListingEntries) {
      return NewPathError("readdir", dirname,
                          base::New("hdfs: listing holds more than " + std::to_string(kMaxListingEntries) +
                                    " entries"));
    }
    for (const auto& st : list) {
      if (!validName(st.path())) {
        return NewPathError("readdir", dirname, base::New("hdfs: listing holds the invalid name \"" + st.path() + "\""));
      }
      // The NameNode lists in its own order and starts each page after startAfter in it.
      if (!startAfter.empty() && !NameBefore(startAfter, st.path())) {
        return NewPathError("readdir", dirname, base::New("hdfs: listing does not move past \"" + startAfter + "\""));
      }
      out.push_back(infoOf(st, st.path()));
      startAfter = st.path();
    }
    // An empty directory ends here too, on the first page, with an empty result.
    if (resp.dirlist().remainingentries() == 0) return out;
    // Asking again would repeat the same startAfter, so an empty page with entries remaining
    // cannot make progress.
    if (list.empty()) {
      return NewPathError("readdir", dirname,
                          base::New("hdfs: listing stops with " + std::to_string(resp.dirlist().remainingentries()) +
                                    " entries remaining"));
    }
  }
  return NewPathError("readdir", dirname,
                      base::New("hdfs: listing does not end within " + std::to_string(kMaxListingPages) + " pages"));
}

base::Result<std::unique_ptr<FileReader>> Client::Open(const base::Context& ctx, const std::string& name) const {
  pb::GetFileInfoRequestProto req;
  req.set_src(name);
  pb::GetFileInfoResponseProto resp;
  if (base::Error err = Call(ctx, "getFileInfo", req, &resp)) return NewPathError("open", name, err);
  if (!resp.has_fs()) return NewPathError("open", name, ErrNotExist);
  FileInfo info = infoOf(resp.fs(), baseName(name));
  if (info.IsDir) return NewPathError("open", name, base::New("is a directory"));
  // shared_from_this needs a Client owned by a shared_ptr, which New provides.
  std::unique_ptr<FileReader> f(new FileReader(shared_from_this(), ctx, name, std::move(info)));
  return f;
}

// ---- FileReader ----

base::Error FileReader::locate(int64_t offset) {
  pb::GetBlockLocationsRequestProto req;
  req.set_src(path_);
  req.set_offset(static_cast<uint64_t>(offset));
  // In a 3 GiB file, offset 0 asks for 1 GiB and offset 2.5 GiB for the remaining 0.5 GiB. The
  // offset must lie below info_.Size, which Read ensures.
  req.set_length(static_cast<uint64_t>(std::min(info_.Size - offset, kLocateWindow)));
  pb::GetBlockLocationsResponseProto resp;
  if (base::Error err = client_->Call(ctx_, "getBlockLocations", req, &resp)) return NewPathError("open", path_, err);
  if (!resp.has_locations()) return NewPathError("open", path_, ErrNotExist);
  // Replaces the earlier window, so pointers into blocks_ do not survive a call of locate.
  blocks_.assign(resp.locations().blocks().begin(), resp.locations().blocks().end());
  return nullptr;
}

base::Error FileReader::openBlock() {
  const pb::LocatedBlockProto* found = nullptr;
  // The first round searches the blocks already known; on a miss they are located anew and
  // searched once more.
  for (int round = 0; round < 2 && found == nullptr; round++) {
    for (size_t i = 0; i < blocks_.size(); i++) {
      const auto& b = blocks_[i];
      const int64_t start = static_cast<int64_t>(b.offset());
      const int64_t len = static_cast<int64_t>(b.b().numbytes());
      if (pos_ >= start && pos_ < start + len) {
        // The failed addresses belong to one block, so moving to another starts with a clean
        // slate.
        if (blockIndex_ != i) {
          failed_.clear();
          lastErr_ = nullptr;
        }
        blockIndex_ = i;
        found = &b;
        break;
      }
    }
    if (found == nullptr && round == 0) {
      if (base::Error err = locate(pos_)) return err;
    }
  }
  if (found == nullptr) {
    return base::New("hdfs: no block of " + path_ + " holds offset " + std::to_string(pos_));
  }
  const int64_t start = static_cast<int64_t>(found->offset());
  // Clipped to the size seen when the file was opened, so bytes appended to the last block since
  // then are not read.
  const int64_t len = std::min<int64_t>(static_cast<int64_t>(found->b().numbytes()), info_.Size - start);
  // If every location has failed already, the loop below tries none, and the error that Read
  // recorded is the one reported.
  base::Error last = lastErr_ ? lastErr_ : base::New("hdfs: block " + std::to_string(found->b().blockid()) + " has no locations");
  for (const auto& loc : found->locs()) {
    const auto& id = loc.id();
    const std::string host = client_->Options().UseDatanodeHostname ? id.hostname() : id.ipaddr();
    const std::string address = host + ":" + std::to_string(id.xferport());
    if (failed_.count(address) != 0) continue;
    BlockRead r;
    r.Address = address;
    r.Block = found->b();
    r.Token = found->blocktoken();
    r.ClientName = "zelm-agent";
    // File positions become block positions: with a block at 1000, len 600 and pos_ 1500, the
    // request is Offset 500 and Length 100.
    r.Offset = pos_ - start;
    r.Length = len - r.Offset;
    r.Protection = client_->protection_;
    auto br = BlockReader::Open(r, client_->Options().Timeout, ctx_);
    if (br.ok()) {
      block_ = std::move(*br);
      blockEnd_ = start + len;
      current_ = address;
      return nullptr;
    }
    failed_.insert(address);
    last = br.err();
    if (ctx_.IsDone()) break;
  }
  // refreshedAt_ limits the recursion: a second token error at the same position falls through to
  // the final error.
  if (base::Is(last, ErrBlockToken) && refreshedAt_ != pos_ && !ctx_.IsDone()) {
    // The token expired (or the DataNodes roll keys): the block's locations come again with a
    // fresh one, and its DataNodes are tried once more (once per position of the file).
    refreshedAt_ = pos_;
    if (base::Error err = locate(pos_)) return err;
    // An index that matches no block makes the restarted search clear failed_ and lastErr_.
    // Without it the DataNodes just refused would be skipped.
    blockIndex_ = static_cast<size_t>(-1);
    return openBlock();
  }
  return base::Wrap(last, "hdfs: no datanode could serve block " + std::to_string(found->b().blockid()) + " of " + path_);
}

base::IoResult FileReader::Read(uint8_t* p, size_t n) {
  if (closed_) return {0, base::New("hdfs: read of a closed file")};
  if (pos_ >= info_.Size) return {0, base::ErrEOF};
  if (n == 0) return {0, nullptr};
  for (;;) {
    if (!block_) {
      if (base::Error err = openBlock()) return {0, err};
    }
    // A call does not cross a block border; the caller gets a short count and the next call opens
    // the next block.
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), blockEnd_ - pos_));
    base::IoResult r = block_->Read(p, want);
    if (r.n > 0) {
      pos_ += static_cast<int64_t>(r.n);
      if (pos_ < blockEnd_) return {r.n, nullptr};
      // The block is read: its DataNode must end it here.
      uint8_t extra = 0;
      // Asking for one byte more makes BlockReader run its closing check, with ErrEOF as the good
      // outcome. Any other result is returned together with the r.n bytes already read.
      base::IoResult end = block_->Read(&extra, 1);
      block_.reset();
      return {r.n, end.err == base::ErrEOF ? base::Error() : (end.err ? end.err : base::New("hdfs: block longer than announced"))};
    }
    if (r.err == base::ErrEOF && pos_ >= blockEnd_) {
      block_.reset();
      continue;
    }
    // This DataNode failed (a bad checksum, a broken connection, a hostile packet): the next
    // one of the block goes on from the same offset, unless the read was cancelled.
    failed_.insert(current_);
    // Kept for openBlock, which runs on the next pass and reports it when no other location is
    // left.
    lastErr_ = r.err ? r.err : base::ErrUnexpectedEOF;
    block_.reset();
    if (ctx_.IsDone()) return {0, lastErr_};
  }
}

base::Result<int64_t> FileReader::Seek(int64_t offset, int whence) {
  if (closed_) return base::New("hdfs: seek of a closed file");
  int64_t next = offset;
  if (whence == base::SeekCurrent) next = pos_ + offset;
  else if (whence == base::SeekEnd) next = info_.Size + offset;
  else if (whence != base::SeekStart) return base::New("hdfs: invalid whence");
  if (next < 0) return base::New("hdfs: negative position");
  // An open BlockReader only moves forward, so a changed position needs a new one; seeking to the
  // current position keeps it. A position past the end is accepted, and Read then returns ErrEOF.
  if (next != pos_) block_.reset();
  pos_ = next;
  return next;
}

base::Error FileReader::Close() {
  closed_ = true;
  // Drops the DataNode connection at once; closing again changes nothing.
  block_.reset();
  return nullptr;
}

}  // namespace sys::hdfs
