// Decompression of the stored documents and their two indexes.
#include "lib/sensitive_finder_engine/static/bindata.h"

#include <zlib.h>

#include <mutex>

#include "lib/base/fmt.h"

namespace sensitive_finder_engine::static_ {

// The stored gzip members (generated at build time by tools/bindata/gen_bindata.py).
extern const uint8_t _bindataStaticSensitiveenginerulesJson[];
extern const size_t _bindataStaticSensitiveenginerulesJsonSize;
extern const uint8_t _bindataStaticSensitiverulesJson[];
extern const size_t _bindataStaticSensitiverulesJsonSize;
extern const uint8_t _bindataStaticSystemrulesJson[];
extern const size_t _bindataStaticSystemrulesJsonSize;
extern const uint8_t _bindataStaticTagsJson[];
extern const size_t _bindataStaticTagsJsonSize;

namespace {

// A document larger than this is refused instead of growing memory without bound.
constexpr size_t kMaxDocument = 64u << 20;

base::Error InflateError(int rc, const z_stream& zs) {
  if (rc == Z_BUF_ERROR || rc == Z_OK) return base::New("unexpected EOF");
  if (zs.msg != nullptr && std::string_view(zs.msg) == "incorrect header check") {
    return base::New("gzip: invalid header");
  }
  if (zs.msg != nullptr && std::string_view(zs.msg) == "incorrect data check") {
    return base::New("gzip: invalid checksum");
  }
  return base::New(std::string("flate: ") + (zs.msg != nullptr ? zs.msg : "corrupt input"));
}

// The fixed description of one asset (the document's size and time are recorded, not derived).
struct Description {
  const char* path;
  int64_t size;
  int64_t modUnix;
};

base::Result<asset> MakeAsset(base::Result<std::string> bytes, const Description& d) {
  if (!bytes.ok()) return bytes.err();
  asset a;
  a.bytes = std::move(bytes).value();
  a.info = std::make_shared<bindataFileInfo>(d.path, d.size, 0644, base::Time::Unix(d.modUnix, 0).UTC(), "");
  return a;
}

const std::map<std::string, AssetFunc, std::less<>>* index = nullptr;
const bintree* tree = nullptr;
std::once_flag indexOnce;

}  // namespace

base::Result<std::string> bindataRead(const uint8_t* data, size_t size, std::string_view name) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    return base::Errorf("Read %q: %v", name, base::New("gzip: cannot start the decompressor"));
  }
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (out.size() >= kMaxDocument) {
      inflateEnd(&zs);
      return base::Errorf("Read %q: %v", name, base::New("document too large"));
    }
    size_t had = out.size();
    out.resize(had + 16384);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + had);
    zs.avail_out = 16384;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(had + (16384 - zs.avail_out));
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_BUF_ERROR;  // input ended early
  }
  if (rc != Z_STREAM_END) {
    base::Error cause = InflateError(rc, zs);
    inflateEnd(&zs);
    return base::Errorf("Read %q: %v", name, cause);
  }
  inflateEnd(&zs);
  return out;
}

// The recorded sizes are those of the documents shipped in static/documents.
constexpr Description kSensitiveEngineRules{"static/sensitive_engine_rules.json", 402, 1682489459};
constexpr Description kSensitiveRules{"static/sensitive_rules.json", 1355, 1682489188};
constexpr Description kSystemRules{"static/system_rules.json", 1285, 1682490135};
constexpr Description kTags{"static/tags.json", 675, 1682490337};

base::Result<std::string> bindataStaticSensitiveenginerulesJsonBytes() {
  return bindataRead(_bindataStaticSensitiveenginerulesJson, _bindataStaticSensitiveenginerulesJsonSize,
                     kSensitiveEngineRules.path);
}
base::Result<std::string> bindataStaticSensitiverulesJsonBytes() {
  return bindataRead(_bindataStaticSensitiverulesJson, _bindataStaticSensitiverulesJsonSize, kSensitiveRules.path);
}
base::Result<std::string> bindataStaticSystemrulesJsonBytes() {
  return bindataRead(_bindataStaticSystemrulesJson, _bindataStaticSystemrulesJsonSize, kSystemRules.path);
}
base::Result<std::string> bindataStaticTagsJsonBytes() {
  return bindataRead(_bindataStaticTagsJson, _bindataStaticTagsJsonSize, kTags.path);
}

base::Result<asset> bindataStaticSensitiveenginerulesJson() {
  return MakeAsset(bindataStaticSensitiveenginerulesJsonBytes(), kSensitiveEngineRules);
}
base::Result<asset> bindataStaticSensitiverulesJson() {
  return MakeAsset(bindataStaticSensitiverulesJsonBytes(), kSensitiveRules);
}
base::Result<asset> bindataStaticSystemrulesJson() {
  return MakeAsset(bindataStaticSystemrulesJsonBytes(), kSystemRules);
}
base::Result<asset> bindataStaticTagsJson() { return MakeAsset(bindataStaticTagsJsonBytes(), kTags); }

void Init() {
  std::call_once(indexOnce, [] {
    auto* paths = new std::map<std::string, AssetFunc, std::less<>>{
        {kSensitiveEngineRules.path, &bindataStaticSensitiveenginerulesJson},
        {kSensitiveRules.path, &bindataStaticSensitiverulesJson},
        {kSystemRules.path, &bindataStaticSystemrulesJson},
        {kTags.path, &bindataStaticTagsJson},
    };
    auto* root = new bintree;
    bintree& dir = root->Children["static"];
    dir.Children["sensitive_engine_rules.json"].Func = &bindataStaticSensitiveenginerulesJson;
    dir.Children["sensitive_rules.json"].Func = &bindataStaticSensitiverulesJson;
    dir.Children["system_rules.json"].Func = &bindataStaticSystemrulesJson;
    dir.Children["tags.json"].Func = &bindataStaticTagsJson;
    index = paths;
    tree = root;
  });
}

const std::map<std::string, AssetFunc, std::less<>>& _bindata() {
  Init();
  return *index;
}

const bintree& _bintree() {
  Init();
  return *tree;
}

}  // namespace sensitive_finder_engine::static_
