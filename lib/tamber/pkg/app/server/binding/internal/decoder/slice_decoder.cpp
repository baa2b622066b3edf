// The sequence field decoder: slices and fixed-length arrays filled from every value a source
// holds under the key, from one text holding a JSON array, or from a default.

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/field_decoder.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/getter.h"
#include "lib/tamber/pkg/common/json/json.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

namespace {

// Go's %q of a list of texts: ["a" "b"].
std::string quotedList(const std::vector<std::string>& texts) {
  // Each text passes through quoteText first, so a long value is cut before it reaches the error
  // message.
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    out += base::Quote(quoteText(texts[i]));
  }
  return out + "]";
}

// Decode picks the texts in rule order, falls back to the default, and then stores them in one of
// three ways: the raw body byte by byte, a default as one JSON document, or each text converted to
// an element. When an element does not convert, the first text is tried as JSON for the whole
// sequence.
class sliceTypeFieldTextDecoder : public fieldDecoder {
 public:
  sliceTypeFieldTextDecoder(fieldInfo fi, bool isArray) : fi_(std::move(fi)), isArray_(isArray) {}

  base::Error Decode(Request& req, const Params* params, void* root) const override {
    std::vector<std::string> texts;
    std::string defaultText;
    bool rawBody = false;
    base::Error err;
    for (const TagInfo& r : fi_.tagInfos) {
      if (r.Skip || r.Key == "json" || r.Key == "file_name") {
        if (r.Key == "json") {
          // A json rule only checks presence and supplies a default; its values are not read here.
          // Its outcome replaces an error left by an earlier rule.
          err = checkRequireJSON(req, r) ? base::Error() : requiredError(r);
          defaultText = !r.Default.empty() && keyExist(req, r) ? "" : r.Default;
        }
        continue;
      }
      if (r.SliceGetter == nullptr) continue;
      if (r.Key == "raw_body") rawBody = true;
      // No defaults are passed, so an empty list means that the source lacks the key.
      texts = r.SliceGetter(req, params, r.Value, {});
      defaultText = r.Default;
      if (!texts.empty()) {
        // A later source makes up for an earlier required one: if a required query key is missing
        // but the next rule's header is there, the bind goes on with the header.
        err = {};
        break;
      }
      if (r.Required) err = requiredError(r);
    }
    if (err) return err;
    bool isDefault = false;
    if (texts.empty() && !defaultText.empty()) {
      // A default is one text for the whole sequence, written like ['a','b'] and turned into
      // ["a","b"]. That is why the array length check below leaves it out.
      texts = {toDefaultValue(fi_.fieldType, defaultText)};
      isDefault = true;
    }
    // Returns before the field's address is taken, so a pointer field without input stays as it
    // was.
    if (texts.empty()) return {};

    const rtype::Type* seqType = fi_.declaredType;
    // After this call seqType is the slice or array itself and seq its address, whatever number of
    // pointers the field was declared with.
    void* seq = derefAlloc(&seqType, fi_.fieldAddr(root));
    if (isArray_ && !isDefault && texts.size() != seqType->len) {
      return base::Errorf("%s is not valid value for %s", quotedList(texts), seqType->String());
    }
    const rtype::Type* elemDeclared = seqType->elem;
    if (rawBody && getElemType(elemDeclared)->kind == rtype::Kind::Uint8 && !isArray_) {
      storeRawBody(req, seqType, seq);
      return {};
    }
    if (isDefault) return unmarshalInto(texts[0], seq, seqType);

    // Convert into a fresh sequence; the field receives it only when every text converts.
    rtype::Any fresh = rtype::Any::Zero(seqType);
    // For an array the check above has made the count equal to its length, so the loop stays
    // inside it.
    void* data = resize(seqType, fresh.data(), texts.size());
    const rtype::Type* elem = getElemType(elemDeclared);
    base::Error elemErr;
    for (size_t i = 0; i < texts.size(); ++i) {
      auto v = stringToValue(elem, texts[i], req, params, *fi_.config);
      if (!v.ok()) {
        // This error only leads to the JSON attempt and is not reported. The text [1,2] for a
        // slice of integers fails as an integer and then decodes to two elements.
        elemErr = v.err();
        break;
      }
      ReferenceValue(elemDeclared, static_cast<char*>(data) + i * elemDeclared->size, *v);
    }
    if (!elemErr) {
      // Until this move the old contents of the field are untouched by the conversions.
      seqType->ops->move(seq, fresh.data());
      return {};
    }
    // A single text may hold the whole sequence as a JSON array.
    return unmarshalInto(texts[0], seq, seqType);
  }

 private:
  static base::Error requiredError(const TagInfo& r) {
    return base::Errorf("'%s' field is a 'required' parameter, but the request does not have this parameter",
                        r.Value);
  }

  // Gives the sequence n zero elements; returns the first.
  static void* resize(const rtype::Type* t, void* seq, size_t n) {
    if (t->kind == rtype::Kind::Array) return seq;
    t->slice->assign_zero(seq, n);
    return t->slice->data(seq);
  }

  // Reads the body from the request, one element per byte: "ab" gives 97 and 98. derefAlloc
  // allocates the targets when the elements are pointers to bytes.
  static void storeRawBody(Request& req, const rtype::Type* seqType, void* seq) {
    std::string_view body = req.Body();
    void* data = resize(seqType, seq, body.size());
    const rtype::Type* elemDeclared = seqType->elem;
    for (size_t i = 0; i < body.size(); ++i) {
      void* slot = static_cast<char*>(data) + i * elemDeclared->size;
      const rtype::Type* et = elemDeclared;
      *static_cast<uint8_t*>(derefAlloc(&et, slot)) = static_cast<uint8_t>(body[i]);
    }
  }

  base::Error unmarshalInto(const std::string& text, void* seq, const rtype::Type* seqType) const {
    if (base::Error err = common::json::Entries().Unmarshal(text, seqType, seq)) {
      return base::Errorf("using '%s' to unmarshal field '%s: %s' failed, %v", quoteText(text), fi_.fieldName,
                          fi_.declaredType->String(), err);
    }
    return {};
  }

  fieldInfo fi_;
  bool isArray_;
};

}  // namespace

base::Result<fieldDecoders> getSliceFieldDecoder(fieldInfo fi) {
  const rtype::Type* t = fi.fieldType;
  if (t->kind != rtype::Kind::Slice && t->kind != rtype::Kind::Array) {
    return base::Errorf("unexpected type %s, expected slice or array", t->String());
  }
  // Checked while the decoder is built, because storing elements allocates through each pointer
  // level of the element type.
  if (!canAllocate(t->elem)) return base::Errorf("unsupported type %s", t->String());
  attachReaders(fi.tagInfos);
  // File headers cannot be made from text, so such sequences go to the file decoder, whether the
  // elements are headers or pointers to them.
  if (getElemType(t->elem) == fileHeaderType()) return getMultipartFileDecoder(std::move(fi));
  bool isArray = t->kind == rtype::Kind::Array;
  fieldDecoders out;
  out.push_back(std::make_unique<sliceTypeFieldTextDecoder>(std::move(fi), isArray));
  return out;
}

}  // namespace tamber::pkg::app::server::binding::internal::decoder
