// The file field decoder: fields of the multipart file-header type, alone or in a sequence,
// filled from the uploaded parts of a multipart request. Missing files are never errors.

#include "lib/base/fmt.h"
#include "lib/tamber/internal/multipart/multipart.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/field_decoder.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

namespace {

// Fills one field from uploaded parts. Decode reports success when no file arrived, so the one
// error it can return is a count that does not fit a fixed-length array.
class fileTypeDecoder : public fieldDecoder {
 public:
  fileTypeDecoder(fieldInfo fi, bool isRepeated) : fi_(std::move(fi)), isRepeated_(isRepeated) {}

  base::Error Decode(Request& req, const Params*, void* root) const override {
    void* field = fi_.fieldAddr(root);
    if (isRepeated_) return fileSliceDecode(req, field);
    std::string name = partName();
    auto file = req.FormFile(name);
    if (!file.ok()) {
      common::tlog::SystemLogger().Warnf("can not get file '%s' form request, reason: %v, so skip '%s' field binding",
                                         name, file.err(), fi_.fieldName);
      return {};
    }
    // The header is stored by value through ReferenceValue, which allocates each pointer level
    // that the declared type puts in front of the header.
    ReferenceValue(fi_.declaredType, field, rtype::Any(**file));
    return {};
  }

 private:
  // The first file_name rule's value, else the last form rule's before it, else the field's name.
  std::string partName() const {
    // With the rules form "a" then file_name "b" the part is "b"; with form "a" alone it is "a".
    std::string name;
    for (const TagInfo& r : fi_.tagInfos) {
      if (r.Key == "file_name") return r.Value;
      if (r.Key == "form") name = r.Value;
    }
    return name.empty() ? fi_.fieldName : name;
  }

  base::Error fileSliceDecode(Request& req, void* field) const {
    const rtype::Type* seqType = fi_.declaredType;
    // Runs before the lookup, so a null pointer field gets its sequence allocated even when no
    // file turns up below.
    void* seq = derefAlloc(&seqType, field);
    std::string name = partName();
    auto form = req.MultipartForm();
    if (!form.ok()) {
      // A request without a multipart form is the ordinary case of no files. Other failures mark
      // the request, because the decoder itself still returns success here.
      if (!base::Is(form.err(), common::errors::ErrNoMultipartForm)) req.MarkFormIncomplete();
      common::tlog::SystemLogger().Warnf("can not get MultipartForm from request, reason: %v, so skip '%s' field binding",
                                         form.err(), fi_.fieldName);
      return {};
    }
    auto it = (*form)->File.find(name);
    if (it == (*form)->File.end()) {
      common::tlog::SystemLogger().Warnf("the file '%s' is not existed in request, so skip '%s' field binding", name,
                                         fi_.fieldName);
      return {};
    }
    const auto& files = it->second;
    void* data = seq;
    if (seqType->kind == rtype::Kind::Array) {
      // An array cannot grow or shrink: two files for an array of three are an error, raised
      // before an element is written.
      if (files.size() != seqType->len) {
        return base::Errorf("the numbers(%d) of file '%s' does not match the length(%d) of %s", files.size(), name,
                            seqType->len, seqType->String());
      }
    } else {
      seqType->slice->assign_zero(seq, files.size());
      data = seqType->slice->data(seq);
    }
    // Elements may be headers or pointers to headers, so the step between slots is the declared
    // element's size, not the header's.
    const rtype::Type* elemDeclared = seqType->elem;
    for (size_t i = 0; i < files.size(); ++i) {
      ReferenceValue(elemDeclared, static_cast<char*>(data) + i * elemDeclared->size, rtype::Any(*files[i]));
    }
    return {};
  }

  fieldInfo fi_;
  bool isRepeated_;
};

}  // namespace

const rtype::Type* fileHeaderType() { return rtype::TypeOf<tamber::internal::multipart::FileHeader>(); }

fieldDecoders getMultipartFileDecoder(fieldInfo fi) {
  // Read before fi is moved into the decoder. Only the kind counts here; the element type is the
  // caller's check, as in getSliceFieldDecoder.
  bool repeated = fi.fieldType->kind == rtype::Kind::Slice || fi.fieldType->kind == rtype::Kind::Array;
  fieldDecoders out;
  out.push_back(std::make_unique<fileTypeDecoder>(std::move(fi), repeated));
  return out;
}

}  // namespace tamber::pkg::app::server::binding::internal::decoder
