// Field decoders for fields that take one value: scalars and interfaces, fields of a registered
// type, maps, and nested records taken as a whole.

#include "lib/base/fmt.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/field_decoder.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/getter.h"
#include "lib/tamber/pkg/common/json/json.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

namespace {

std::string requiredError(const TagInfo& r) {
  return base::Sprintf("'%s' field is a 'required' parameter, but the request does not have this parameter",
                       r.Value);
}

// The text to convert after a scan, or nothing when the field is left alone.
std::optional<std::string> textToStore(const fieldInfo& fi, scanResult& s) {
  if (s.text.empty() && !s.defaultText.empty()) s.text = toDefaultValue(fi.fieldType, s.defaultText);
  if (!s.exist && s.text.empty()) return std::nullopt;
  return s.text;
}

class baseTypeFieldTextDecoder : public fieldDecoder {
 public:
  baseTypeFieldTextDecoder(fieldInfo fi, std::shared_ptr<const TextDecoder> d)
      : fi_(std::move(fi)), decoder_(std::move(d)) {}

  base::Error Decode(Request& req, const Params* params, void* root) const override {
    scanResult s = scanSources(fi_, req, params, true);
    if (s.err) return s.err;
    auto text = textToStore(fi_, s);
    if (!text) return {};
    void* field = fi_.fieldAddr(root);
    if (fi_.declaredType->kind == rtype::Kind::Pointer) {
      auto v = stringToValue(fi_.fieldType, *text, req, params, *fi_.config);
      if (!v.ok()) return v.err();
      ReferenceValue(fi_.declaredType, field, *v);
      return {};
    }
    if (base::Error err = decoder_->UnmarshalString(*text, fi_.fieldType, field, fi_.config->LooseZeroMode)) {
      return base::Errorf("unable to decode '%s' as %s: %w", quoteText(*text), fi_.fieldType->Name(), err);
    }
    return {};
  }

 private:
  fieldInfo fi_;
  std::shared_ptr<const TextDecoder> decoder_;
};

class customizedFieldTextDecoder : public fieldDecoder {
 public:
  customizedFieldTextDecoder(fieldInfo fi, CustomizeDecodeFunc fn) : fi_(std::move(fi)), fn_(std::move(fn)) {}

  base::Error Decode(Request& req, const Params* params, void* root) const override {
    std::string text, defaultText;
    bool exist = false;
    for (const TagInfo& r : fi_.tagInfos) {
      if (r.Skip || r.Key == "file_name") continue;
      if (r.Key == "json") {
        defaultText = !r.Default.empty() && keyExist(req, r) ? "" : r.Default;
        continue;
      }
      if (r.Getter == nullptr) continue;
      std::tie(text, exist) = r.Getter(req, params, r.Value, {});
      defaultText = r.Default;
      if (exist) break;
    }
    // With no source holding the key, the default (when there is one) is decoded like any
    // other decoder's default; without one the field is left alone.
    if (text.empty() && !defaultText.empty()) text = toDefaultValue(fi_.fieldType, defaultText);
    if (!exist && text.empty()) return {};
    auto v = fn_(req, params, text);
    if (!v.ok()) return v.err();
    if (v->IsNil()) return {};
    void* field = fi_.fieldAddr(root);
    ReferenceValue(fi_.declaredType, field, *v);
    return {};
  }

 private:
  fieldInfo fi_;
  CustomizeDecodeFunc fn_;
};

// Stores a JSON text into a map or record field: through a fresh pointer chain for a pointer
// field, straight into the field otherwise. The conversion's error is returned as it comes.
base::Error storeJSONText(const fieldInfo& fi, const std::string& text, Request& req, const Params* params,
                          void* root) {
  void* field = fi.fieldAddr(root);
  if (fi.declaredType->kind != rtype::Kind::Pointer) {
    return common::json::Entries().Unmarshal(text, fi.fieldType, field);
  }
  auto v = stringToValue(fi.fieldType, text, req, params, *fi.config);
  if (!v.ok()) return v.err();
  ReferenceValue(fi.declaredType, field, *v);
  return {};
}

// Map fields and nested records taken as a whole: the text is a JSON document. The two differ
// only in what a text that does not decode leads to.
class jsonTextFieldDecoder : public fieldDecoder {
 public:
  explicit jsonTextFieldDecoder(fieldInfo fi) : fi_(std::move(fi)) {}

  base::Error Decode(Request& req, const Params* params, void* root) const override {
    scanResult s = scanSources(fi_, req, params, false);
    if (s.err) return s.err;
    auto text = textToStore(fi_, s);
    if (!text) return {};
    if (base::Error err = storeJSONText(fi_, *text, req, params, root)) return onError(*text, err);
    return {};
  }

 protected:
  virtual base::Error onError(const std::string& text, const base::Error& err) const = 0;
  fieldInfo fi_;
};

class mapTypeFieldTextDecoder : public jsonTextFieldDecoder {
 public:
  using jsonTextFieldDecoder::jsonTextFieldDecoder;

 protected:
  base::Error onError(const std::string& text, const base::Error& err) const override {
    return base::Errorf("unable to decode '%s' as %s: %w", quoteText(text), fi_.fieldType->Name(), err);
  }
};

// Its own fields have decoders of their own that run later, so a failure is only logged.
class structTypeFieldTextDecoder : public jsonTextFieldDecoder {
 public:
  using jsonTextFieldDecoder::jsonTextFieldDecoder;

 protected:
  base::Error onError(const std::string& text, const base::Error& err) const override {
    common::tlog::SystemLogger().Infof("unable to decode '%s' as %s: %v, but it may not affect correctness, so skip it",
                                       quoteText(text), fi_.fieldType->Name(), err);
    return {};
  }
};

}  // namespace

void* fieldInfo::fieldAddr(void* root) const {
  const rtype::Type* holder = nullptr;
  void* rec = GetFieldValue(rootType, root, parentIndex, &holder);
  return static_cast<char*>(rec) + holder->fields[index].offset;
}

scanResult scanSources(const fieldInfo& fi, Request& req, const Params* params, bool baseJSONError) {
  scanResult s;
  for (const TagInfo& r : fi.tagInfos) {
    if (r.Skip || r.Key == "json" || r.Key == "file_name") {
      if (r.Key == "json") {
        if (checkRequireJSON(req, r)) {
          s.err = {};
        } else if (baseJSONError) {
          s.err = base::Errorf(
              "'%s' field is a 'required' parameter, but the request body does not have this parameter '%s'",
              r.Value, r.JSONName);
        } else {
          s.err = base::New(requiredError(r));
        }
        s.defaultText = !r.Default.empty() && keyExist(req, r) ? "" : r.Default;
      }
      continue;
    }
    if (r.Getter == nullptr) continue;
    std::tie(s.text, s.exist) = r.Getter(req, params, r.Value, {});
    s.defaultText = r.Default;
    if (s.exist) {
      s.err = {};
      break;
    }
    if (r.Required) s.err = base::New(requiredError(r));
  }
  return s;
}

base::Result<fieldDecoders> getBaseTypeTextDecoder(fieldInfo fi) {
  auto d = SelectTextDecoder(fi.fieldType);
  if (!d.ok()) return d.err();
  attachReaders(fi.tagInfos);
  fieldDecoders out;
  out.push_back(std::make_unique<baseTypeFieldTextDecoder>(std::move(fi), *d));
  return out;
}

fieldDecoders getCustomizedFieldDecoder(fieldInfo fi, CustomizeDecodeFunc fn) {
  attachReaders(fi.tagInfos);
  fieldDecoders out;
  out.push_back(std::make_unique<customizedFieldTextDecoder>(std::move(fi), std::move(fn)));
  return out;
}

fieldDecoders getMapTypeTextDecoder(fieldInfo fi) {
  attachReaders(fi.tagInfos);
  fieldDecoders out;
  out.push_back(std::make_unique<mapTypeFieldTextDecoder>(std::move(fi)));
  return out;
}

fieldDecoders getStructTypeFieldDecoder(fieldInfo fi) {
  attachReaders(fi.tagInfos);
  fieldDecoders out;
  out.push_back(std::make_unique<structTypeFieldTextDecoder>(std::move(fi)));
  return out;
}

}  // namespace tamber::pkg::app::server::binding::internal::decoder
