/*
 * Fills a caller's target from a request. The tag-driven entry points all run through bindTag,
 * which checks the pointer, sends targets that are not records to bindNonStruct, and otherwise
 * runs a decoder built once per type and tag and kept in a cache. An untagged bind first decodes a
 * JSON or protobuf body, so path, query and header values written afterwards win over it. BindJSON
 * and BindProtobuf skip the tags and decode the body directly. The configuration is shared with
 * the caller, while the caches carry their own locks.
 */
#include "lib/tamber/pkg/app/server/binding/binder.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "lib/base/fmt.h"
#include "lib/base/io.h"
#include "lib/base/strings.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/text_decoder.h"
#include "lib/tamber/pkg/common/utils/utils.h"

namespace tamber::pkg::app::server::binding {

namespace dec = internal::decoder;

namespace {

using ValuesByKey = std::map<std::string, std::vector<std::string>>;

struct decoderInfo {
  dec::Decoder decoder;
  bool needValidate = false;
};

// Decoders by the identity of the target's type. Two builds of one type at once are harmless:
// the later store stays.
class decoderCache {
 public:
  // The returned pointer shares ownership, so a decoder stays alive while it runs, even if another
  // thread replaces the entry once the lock is released.
  std::shared_ptr<const decoderInfo> Load(const rtype::Type* t) const {
    std::shared_lock l(mu_);
    auto it = m_.find(t);
    return it == m_.end() ? nullptr : it->second;
  }
  void Store(const rtype::Type* t, std::shared_ptr<const decoderInfo> d) {
    std::unique_lock l(mu_);
    m_[t] = std::move(d);
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<const rtype::Type*, std::shared_ptr<const decoderInfo>> m_;
};

// Reduces "Application/JSON; charset=utf-8" to "application/json", so callers can compare it with
// plain lower-case names.
std::string lowerContentType(Request& req) {
  return base::ToLower(common::utils::FilterContentType(req.Header.ContentType()));
}

// A view, not a copy: it is valid only while the request's body stays in place.
std::span<const uint8_t> bodyBytes(Request& req) {
  std::string_view b = req.Body();
  return {reinterpret_cast<const uint8_t*>(b.data()), b.size()};
}

// The function is looked up in the process-wide table on each call, so a replacement also reaches
// binders that already exist.
base::Error unmarshalJSON(std::string_view data, const Target& obj) {
  return common::json::Entries().Unmarshal(data, obj.elem, obj.ptr);
}

// The most distinct keys one request may bind into a target that is not a record.
constexpr size_t kMaxBindKeys = 10000;

base::Error errTooManyKeys() {
  return base::Errorf("bind: more than %d keys in one request", static_cast<int>(kMaxBindKeys));
}

base::Error errTooManyArgs() {
  return base::Errorf("bind: more than %d arguments in one request",
                      static_cast<int>(protocol::kMaxParsedArgs));
}

// The collection as an object of key to list of texts, decoded into the target. The common
// target, a map of text to list of texts, is filled directly; any other goes through the JSON
// form of the collection, which decides what fits it.
base::Error bindValues(const ValuesByKey& values, const Target& obj) {
  // Multipart values arrive here without passing collectArgs, so the cap has to be tested again.
  if (values.size() > kMaxBindKeys) return errTooManyKeys();
  const rtype::Type* t = obj.elem;
  if (t->kind == rtype::Kind::Map && t->key == rtype::TypeOf<std::string>() &&
      t->elem == rtype::TypeOf<std::vector<std::string>>()) {
    // Only a nil map is made; an existing one keeps its other keys, and a key that is also in the
    // request has its whole list replaced.
    if (t->map->is_nil(obj.ptr)) t->map->make(obj.ptr, values.size());
    for (const auto& [k, v] : values) {
      bool inserted = false;
      *static_cast<std::vector<std::string>*>(t->map->assign(obj.ptr, &k, &inserted)) = v;
    }
    return {};
  }
  auto text = brisa::ConfigStd().Marshal(values);
  if (!text.ok()) return text.err();
  return unmarshalJSON(*text, obj);
}

// The arguments by key; an error once there are more than kMaxBindKeys distinct keys, or
// when the text had more arguments than were parsed.
base::Result<ValuesByKey> collectArgs(const protocol::Args& args) {
  ValuesByKey out;
  bool tooMany = false;
  args.VisitAll([&](std::string_view k, std::string_view v) {
    // The visitor has no way to stop the walk, so the flag turns the remaining calls into no-ops.
    if (tooMany) return;
    std::string key(k);
    auto it = out.find(key);
    if (it == out.end()) {
      // Tested before inserting: with 10000 keys held, a further new key fails, while more values
      // for a known key are still accepted.
      if (out.size() == kMaxBindKeys) {
        tooMany = true;
        return;
      }
      it = out.emplace(std::move(key), std::vector<std::string>{}).first;
    }
    it->second.emplace_back(v);
  });
  // The key error goes first: 100000 distinct keys break both bounds and are reported as too many
  // keys.
  if (tooMany) return errTooManyKeys();
  if (args.Cut()) return errTooManyArgs();
  return out;
}

// The error of a request whose form its fields read only in part (urlencoded arguments past
// their bound, or a multipart form that does not parse): they would be missing in silence.
base::Error formReadInPart(Request& req) {
  if (!req.FormIncomplete()) return {};
  if (req.PostArgs()->Cut()) return errTooManyArgs();
  auto form = req.MultipartForm();
  if (!form.ok()) return form.err();
  return base::New("bind: the request's multipart form cannot be read whole");
}

base::Error bindArgs(const protocol::Args& args, const Target& obj) {
  auto values = collectArgs(args);
  if (!values.ok()) return values.err();
  return bindValues(*values, obj);
}

// Bind and BindAndValidate pass the empty tag, meaning every source plus the body; the other
// tag-driven methods name a single source.
class defaultBinder : public Binder {
 public:
  explicit defaultBinder(std::shared_ptr<BindConfig> config) : config_(std::move(config)) {}

  base::Error Bind(Request& req, Target obj, const Params* params) override { return bindTag(req, obj, params, "", false); }
  base::Error BindAndValidate(Request& req, Target obj, const Params* params) override {
    return bindTag(req, obj, params, "", true);
  }
  base::Error BindForm(Request& req, Target obj) override { return bindTag(req, obj, nullptr, "form", false); }
  base::Error BindHeader(Request& req, Target obj) override { return bindTag(req, obj, nullptr, "header", false); }
  base::Error BindPath(Request& req, Target obj, const Params* params) override {
    return bindTag(req, obj, params, "path", false);
  }
  base::Error BindQuery(Request& req, Target obj) override { return bindTag(req, obj, nullptr, "query", false); }
  std::string Name() const override { return "tamber"; }

  // The two decoder switches are read from the configuration on each call. An empty body is an
  // error here, whereas Bind skips it.
  base::Error BindJSON(Request& req, Target obj) override {
    base::StringReader body{std::string(req.Body())};
    auto d = common::json::NewDecoder(&body);
    if (config_->EnableDecoderUseNumber) d->UseNumber();
    if (config_->EnableDecoderDisallowUnknownFields) d->DisallowUnknownFields();
    return d->DecodeTyped(obj.elem, obj.ptr);
  }

  base::Error BindProtobuf(Request& req, Target obj) override {
    // This path does not go through checkPointer, so the null address has to be caught here.
    if (obj.protoUnmarshal == nullptr || obj.ptr == nullptr) {
      return base::Errorf("%s does not implement 'proto.Message'", obj.TypeName());
    }
    return obj.protoUnmarshal(obj.ptr, bodyBytes(req));
  }

 private:
  // A decoder depends on the tag as well as the type, so each tag has its own cache; with a shared
  // one, BindQuery could run the decoder that Bind built.
  decoderCache& tagCache(std::string_view tag) {
    if (tag == "form") return formDecoderCache_;
    if (tag == "path") return pathDecoderCache_;
    if (tag == "query") return queryDecoderCache_;
    if (tag == "header") return headerDecoderCache_;
    return decoderCache_;
  }

  static base::Error checkPointer(const Target& obj) {
    if (obj.elem == nullptr || !obj.isPointer || obj.ptr == nullptr) return base::New("receiver must be a non-nil pointer");
    return {};
  }

  base::Error protobufCannot(const Target& obj) {
    return base::Errorf("%s can not implement 'proto.Message'", obj.TypeName());
  }

  base::Error preBindBody(Request& req, const Target& obj) {
    // Zero means no body and a negative length means unknown, so neither is decoded.
    if (req.Header.ContentLength() <= 0) return {};
    std::string ct = lowerContentType(req);
    if (ct == "application/json") return unmarshalJSON(req.Body(), obj);
    if (ct == "application/x-protobuf") {
      if (obj.protoUnmarshal == nullptr) return protobufCannot(obj);
      return obj.protoUnmarshal(obj.ptr, bodyBytes(req));
    }
    return {};
  }

  // The tag plays no part here: the content type alone picks the source, and any type not listed,
  // or none, means the query string.
  base::Error bindNonStruct(Request& req, const Target& obj) {
    std::string ct = lowerContentType(req);
    if (ct == "application/json") return unmarshalJSON(req.Body(), obj);
    if (ct == "multipart/form-data") {
      auto form = req.MultipartForm();
      // A body that does not parse is reported, not bound as an empty object.
      if (!form.ok()) return form.err();
      return bindValues((*form)->Value, obj);
    }
    if (ct == "application/x-protobuf") {
      if (obj.protoUnmarshal == nullptr) return protobufCannot(obj);
      return obj.protoUnmarshal(obj.ptr, bodyBytes(req));
    }
    if (ct == "application/x-www-form-urlencoded") return bindArgs(*req.PostArgs(), obj);
    return bindArgs(req.URI()->QueryArgs(), obj);
  }

  base::Error bindTag(Request& req, Target obj, const Params* params, std::string_view tag, bool validate) {
    if (base::Error err = checkPointer(obj)) return err;
    // A pointer to a record also counts as a record here and goes on to GetReqDecoder, which
    // refuses it with its own error.
    if (dec::getElemType(obj.elem)->kind != rtype::Kind::Struct) return bindNonStruct(req, obj);
    if (tag.empty()) {
      if (base::Error err = preBindBody(req, obj)) return base::Errorf("bind body failed, err=%v", err);
    }
    decoderCache& cache = tagCache(tag);
    std::shared_ptr<const decoderInfo> info = cache.Load(obj.elem);
    if (!info) {
      // A failed build is not stored, so the next request for that type tries again and gets the
      // error again.
      auto built = dec::GetReqDecoder(obj.elem, tag, decodeConfig());
      if (!built.ok()) return built.err();
      auto fresh = std::make_shared<decoderInfo>();
      fresh->decoder = std::move(built->decoder);
      fresh->needValidate = built->needValidate;
      cache.Store(obj.elem, fresh);
      info = std::move(fresh);
    }
    if (base::Error err = info->decoder(req, params, obj.ptr)) return err;
    // Must follow the decoder, since it is the fields' reading that parses the form. On this error
    // the target may already be partly filled.
    if (base::Error err = formReadInPart(req)) return err;
    if (validate && info->needValidate) {
      return validator()->ValidateStruct(ValueRef{obj.elem, obj.ptr});
    }
    return {};
  }

  std::shared_ptr<StructValidator> validator() const {
    return config_->Validator ? config_->Validator : DefaultValidator();
  }

  // A snapshot of the switches: a cached decoder keeps the values it was built with, even if the
  // configuration changes later.
  std::shared_ptr<const dec::DecodeConfig> decodeConfig() const {
    auto c = std::make_shared<dec::DecodeConfig>();
    c->LooseZeroMode = config_->LooseZeroMode;
    c->DisableDefaultTag = config_->DisableDefaultTag;
    c->DisableStructFieldResolve = config_->DisableStructFieldResolve;
    c->EnableDecoderUseNumber = config_->EnableDecoderUseNumber;
    c->EnableDecoderDisallowUnknownFields = config_->EnableDecoderDisallowUnknownFields;
    std::string tag = config_->Validator ? config_->Validator->ValidateTag() : "";
    c->ValidateTag = tag.empty() ? "vd" : tag;
    c->TypeUnmarshalFuncs = config_->TypeUnmarshalFuncs;
    return c;
  }

  std::shared_ptr<BindConfig> config_;
  decoderCache decoderCache_;
  decoderCache queryDecoderCache_;
  decoderCache formDecoderCache_;
  decoderCache headerDecoderCache_;
  decoderCache pathDecoderCache_;
};

}  // namespace

std::string Target::TypeName() const { return elem == nullptr ? "<nil>" : "*" + std::string(elem->String()); }

// The caller's configuration is changed in place and kept, not copied.
std::shared_ptr<Binder> NewDefaultBinder(std::shared_ptr<BindConfig> config) {
  if (config) {
    config->initTypeUnmarshal();
    if (!config->Validator) config->Validator = DefaultValidator();
  } else {
    config = NewBindConfig();
    config->initTypeUnmarshal();
  }
  return std::make_shared<defaultBinder>(std::move(config));
}

std::shared_ptr<Binder> DefaultBinder() {
  // A function-local static is initialised once even when several threads arrive together.
  static const std::shared_ptr<Binder> defaultBind = NewDefaultBinder(nullptr);
  return defaultBind;
}

}  // namespace tamber::pkg::app::server::binding
