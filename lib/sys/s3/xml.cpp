/*
 * Turns complete S3 answer bodies into the listing and error structs by building a pugixml tree
 * and copying the wanted elements out of it. Both listing parsers call Load for the syntax check
 * and the root element, read the single fields by name, then let Entries collect the repeated
 * elements in document order. For them a malformed document or another root is an error, while an
 * unreadable number, flag or time just stays without a value.
 */
#include "lib/sys/s3/xml.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>

#include "lib/base/fmt.h"

namespace sys::s3 {
namespace {

// Keeps a missing element apart from an empty one: no Marker element gives none, an empty one
// gives "". Of a repeated name the first counts.
std::optional<std::string> Text(const pugi::xml_node& parent, const char* name) {
  pugi::xml_node n = parent.child(name);
  if (!n) return std::nullopt;
  return std::string(n.child_value());
}

template <class Int>
std::optional<Int> Number(const pugi::xml_node& parent, const char* name) {
  std::optional<std::string> t = Text(parent, name);
  if (!t || t->empty()) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it, so a stale value would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t->c_str(), &end, 10);
  // end must sit on the terminator: "12x" stops at the x and gives none instead of 12.
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<Int>(v);
}

std::optional<bool> Bool(const pugi::xml_node& parent, const char* name) {
  std::optional<std::string> t = Text(parent, name);
  if (!t) return std::nullopt;
  if (*t == "true") return true;
  if (*t == "false") return false;
  return std::nullopt;
}

// The caller supplies doc because out is a mere handle into its tree and is valid no longer than
// doc.
base::Error Load(std::string_view body, const char* root, pugi::xml_document* doc,
                 pugi::xml_node* out) {
  pugi::xml_parse_result r = doc->load_buffer(body.data(), body.size(), pugi::parse_default,
                                              pugi::encoding_utf8);
  if (!r) {
    return base::New(base::Sprintf("s3: malformed %s document: %s at offset %d", root,
                                   r.description(), static_cast<int64_t>(r.offset)));
  }
  *out = doc->child(root);
  if (!*out) return base::New(base::Sprintf("s3: the answer holds no %s element", root));
  return {};
}

std::optional<int64_t> ToInt(const char* t) {
  if (*t == '\0') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t, &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  return v;
}

// One pass over each entry's children: listings hold thousands of them.
void Entries(const pugi::xml_node& root, std::vector<Object>* contents,
             std::vector<CommonPrefix>* prefixes) {
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    std::string_view name = n.name();
    if (name == "Contents") {
      Object o;
      // A field repeated inside one entry takes its last value here, unlike in Text; unknown
      // elements are skipped.
      for (pugi::xml_node f = n.first_child(); f; f = f.next_sibling()) {
        std::string_view field = f.name();
        if (field == "Key") {
          o.Key = f.child_value();
        } else if (field == "Size") {
          o.Size = ToInt(f.child_value());
        } else if (field == "LastModified") {
          o.LastModified = ParseTimestamp(f.child_value());
        } else if (field == "ETag") {
          o.ETag = f.child_value();
        } else if (field == "StorageClass") {
          o.StorageClass = f.child_value();
        }
      }
      contents->push_back(std::move(o));
    } else if (name == "CommonPrefixes") {
      prefixes->push_back(CommonPrefix{Text(n, "Prefix")});
    }
  }
}

}  // namespace

namespace {

// "2026-12-27T00:10:00Z" or with a fraction ("...00.123Z"), the form listings use; false for
// any other text (the general RFC 3339 parser handles those).
bool FastTimestamp(std::string_view t, base::Time* out) {
  // There is no bounds check in here, so the length test below has to run before the first call.
  auto digits = [&](size_t at, size_t n, int* v) {
    *v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      *v = *v * 10 + (t[i] - '0');
    }
    return true;
  };
  if (t.size() < 20 || t.back() != 'Z' || t[4] != '-' || t[7] != '-' || t[10] != 'T' ||
      t[13] != ':' || t[16] != ':') {
    return false;
  }
  int year, month, day, hour, min, sec, nsec = 0;
  if (!digits(0, 4, &year) || !digits(5, 2, &month) || !digits(8, 2, &day) ||
      !digits(11, 2, &hour) || !digits(14, 2, &min) || !digits(17, 2, &sec)) {
    return false;
  }
  // Day 31 passes for any month here; the comparison after base::Date deals with shorter months.
  // Second 60 is left to the general parser.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 59) {
    return false;
  }
  size_t frac = t.size() - 1 - 19;  // bytes between the seconds and the Z
  if (frac > 0) {
    // frac counts the dot too, so 2 to 10 means one to nine digits.
    if (t[19] != '.' || frac < 2 || frac > 10) return false;
    int scale = 1;
    // Scales the fraction to nanoseconds: ".123" has frac 4, the loop runs six times, and 123
    // times 1000000 gives 123000000.
    for (size_t i = frac - 1; i < 9; ++i) scale *= 10;
    if (!digits(20, frac - 1, &nsec)) return false;
    nsec *= scale;
  }
  *out = base::Date(year, month, day, hour, min, sec, nsec);
  return out->Day() == day;  // February 30 and the like are no dates
}

}  // namespace

std::optional<base::Time> ParseTimestamp(std::string_view text) {
  base::Time fast;
  // A refusal here is no failure yet: the text gets a second try in base::Parse, and none is
  // returned when both refuse it.
  if (FastTimestamp(text, &fast)) return fast;
  base::Result<base::Time> t = base::Parse(base::RFC3339, text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

base::Error ParseListObjects(std::string_view body, ListObjectsOutput* out) {
  pugi::xml_document doc;
  pugi::xml_node root;
  // Nothing in out is touched before this succeeds, so a failed parse leaves it as it was.
  if (base::Error e = Load(body, "ListBucketResult", &doc, &root)) return e;
  out->Name = Text(root, "Name");
  out->Prefix = Text(root, "Prefix");
  out->Marker = Text(root, "Marker");
  out->NextMarker = Text(root, "NextMarker");
  out->Delimiter = Text(root, "Delimiter");
  out->MaxKeys = Number<int32_t>(root, "MaxKeys");
  out->IsTruncated = Bool(root, "IsTruncated");
  // Keys and markers stay as sent: under the "url" encoding they are still percent-encoded when
  // the caller gets them.
  out->EncodingType = Text(root, "EncodingType");
  Entries(root, &out->Contents, &out->CommonPrefixes);
  return {};
}

base::Error ParseListObjectsV2(std::string_view body, ListObjectsV2Output* out) {
  pugi::xml_document doc;
  pugi::xml_node root;
  if (base::Error e = Load(body, "ListBucketResult", &doc, &root)) return e;
  out->Name = Text(root, "Name");
  out->Prefix = Text(root, "Prefix");
  out->Delimiter = Text(root, "Delimiter");
  out->MaxKeys = Number<int32_t>(root, "MaxKeys");
  out->KeyCount = Number<int32_t>(root, "KeyCount");
  out->IsTruncated = Bool(root, "IsTruncated");
  out->ContinuationToken = Text(root, "ContinuationToken");
  out->NextContinuationToken = Text(root, "NextContinuationToken");
  out->StartAfter = Text(root, "StartAfter");
  out->EncodingType = Text(root, "EncodingType");
  Entries(root, &out->Contents, &out->CommonPrefixes);
  return {};
}

ErrorBody ParseErrorBody(std::string_view body) {
  ErrorBody e;
  if (body.empty()) return e;
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return e;
  }
  pugi::xml_node root = doc.child("Error");
  if (!root) return e;
  // A missing child is a null node whose child_value is "", so these lines need no presence
  // checks.
  e.Code = root.child("Code").child_value();
  e.Message = root.child("Message").child_value();
  e.RequestID = root.child("RequestId").child_value();
  e.HostID = root.child("HostId").child_value();
  return e;
}

}  // namespace sys::s3
