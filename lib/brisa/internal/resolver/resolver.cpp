/*
 * Walks a struct type breadth first to collect candidate JSON fields, settles name clashes, then
 * turns each surviving chain of field indexes into byte offsets and pointer hops. typeFields does
 * the walk and the selection with the tag helpers, resolveFields builds the paths, and
 * FieldMeta::optimize folds them. ResolveStruct is the entry point and runs this once per type,
 * keeping the result in a process-wide cache guarded by a reader-writer lock.
 */
#include "lib/brisa/internal/resolver/resolver.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "lib/base/fmt.h"
#include "lib/base/utf8.h"
#include "lib/brisa/internal/resolver/unicode_letters.h"
#include "lib/rtype/tag.h"

namespace brisa::internal::resolver {

// Splits at the first comma only: "a,omitempty,string" gives name "a" and opts "omitempty,string",
// while ",string" gives an empty name.
ParsedTag parseTag(std::string_view tag) {
  size_t i = tag.find(',');
  if (i == std::string_view::npos) return ParsedTag{std::string(tag), ""};
  return ParsedTag{std::string(tag.substr(0, i)), std::string(tag.substr(i + 1))};
}

bool Contains(std::string_view opts, std::string_view name) {
  while (!opts.empty()) {
    size_t i = opts.find(',');
    std::string_view piece = opts.substr(0, i);
    // Whole pieces are compared, so "omit" does not match "omitempty".
    if (piece == name) return true;
    if (i == std::string_view::npos) break;
    opts = opts.substr(i + 1);
  }
  return false;
}

bool isValidTag(std::string_view name) {
  if (name.empty()) return false;
  // Quotes, backslash, backtick and comma are absent from this set, so a name holding one is
  // rejected.
  static constexpr std::string_view kPunct = "!#$%&()*+-./:;<=>?@[]^_{|}~ ";
  size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                kPunct.find(static_cast<char>(c)) != std::string_view::npos;
      if (!ok) return false;
      i++;
      continue;
    }
    // An invalid byte is the replacement character, which is no letter.
    base::DecodedRune d = base::DecodeRuneInString(name.substr(i));
    if (!IsLetterOrDigit(d.rune)) return false;
    i += d.size;
  }
  return true;
}

namespace {

// The omit-zero test of a field of type t: the IsZero hook of t, or for a pointer or optional
// whose element has one, absent or that hook of the element; null when there is none.
std::function<bool(const void*)> omitZeroTest(const rtype::Type* t) {
  // A hook on the type itself wins, even when the type is a pointer whose element has one too.
  if (t->hooks && t->hooks->is_zero) return t->hooks->is_zero;
  if (t->kind == rtype::Kind::Pointer && t->elem->hooks && t->elem->hooks->is_zero) {
    auto elemIsZero = t->elem->hooks->is_zero;
    auto get = t->ptr->get;
    return [elemIsZero, get](const void* p) {
      const void* e = get(p);
      return e == nullptr || elemIsZero(e);
    };
  }
  return nullptr;
}

// A candidate field. index is the chain of field numbers from the root, so {2, 0} is field 0 of
// the struct embedded as field 2, and its length is the depth used to settle clashes.
struct StdField {
  std::string name;
  bool tag = false;
  std::vector<int> index;
  const rtype::Type* typ = nullptr;
  bool omitEmpty = false, omitZero = false, quoted = false;
  std::function<bool(const void*)> isZero;
};

// Relies on Kind listing the integer kinds contiguously from Int to Uintptr.
bool IsIntegerKind(rtype::Kind k) {
  return k >= rtype::Kind::Int && k <= rtype::Kind::Uintptr;
}

// Lexicographic, with a prefix before its extensions: {1} < {1, 0} < {2}.
int compare(const std::vector<int>& a, const std::vector<int>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The pointer target of an unnamed pointer type (followed once), else t.
const rtype::Type* Deref(const rtype::Type* t) {
  if (t->kind == rtype::Kind::Pointer && !t->named()) return t->elem;
  return t;
}

std::vector<StdField> typeFields(const rtype::Type* t) {
  struct Cand {
    const rtype::Type* typ;
    std::vector<int> index;
  };
  std::vector<StdField> fields;
  std::vector<Cand> current, next{{t, {}}};
  std::map<const rtype::Type*, int> count, nextCount;
  std::set<const rtype::Type*> visited;
  while (!next.empty()) {
    current.swap(next);
    next.clear();
    // count now tells how often each type was embedded on the level about to be scanned; nextCount
    // starts afresh for the level below.
    count = nextCount;
    nextCount.clear();
    for (const Cand& f : current) {
      // A type is expanded only at its shallowest level, which also ends the walk for types that
      // embed themselves.
      if (!visited.insert(f.typ).second) continue;
      for (size_t i = 0; i < f.typ->num_fields; i++) {
        const rtype::Field& sf = f.typ->fields[i];
        if (sf.embedded) {
          const rtype::Type* et = sf.type;
          if (et->kind == rtype::Kind::Pointer) et = et->elem;
          // An unexported embedded struct is kept because its exported fields are still promoted;
          // other unexported embedded types contribute nothing.
          if (!sf.exported && et->kind != rtype::Kind::Struct) continue;
        } else if (!sf.exported) {
          continue;
        }
        std::string tag = rtype::GetTag(sf.tag, "json");
        // Only the exact tag "-" drops the field; "-," parses to the valid name "-".
        if (tag == "-") continue;
        ParsedTag pt = parseTag(tag);
        // Clearing an unusable name makes the field fall back to its member name, but its options
        // still apply.
        if (!isValidTag(pt.name)) pt.name.clear();
        std::vector<int> index = f.index;
        index.push_back(static_cast<int>(i));
        const rtype::Type* ft = Deref(sf.type);
        bool quoted = false;
        if (Contains(pt.opts, "string")) {
          rtype::Kind k = ft->kind;
          quoted = k == rtype::Kind::Bool || IsIntegerKind(k) || k == rtype::Kind::Float32 ||
                   k == rtype::Kind::Float64 || k == rtype::Kind::String;
        }
        // An embedded struct without a tag name falls through to be expanded on the next level;
        // with a name it is an ordinary field.
        if (!pt.name.empty() || !sf.embedded || ft->kind != rtype::Kind::Struct) {
          StdField out;
          out.tag = !pt.name.empty();
          out.name = out.tag ? pt.name : std::string(sf.name);
          out.index = index;
          out.typ = ft;
          out.omitEmpty = Contains(pt.opts, "omitempty");
          out.omitZero = Contains(pt.opts, "omitzero");
          out.quoted = quoted;
          // Takes sf.type, not ft, since omitZeroTest handles the pointer itself.
          if (out.omitZero) out.isZero = omitZeroTest(sf.type);
          fields.push_back(out);
          // The type was embedded several times on this level but queued once. A second copy
          // stands for the others, so the equal pair cancels out below unless a dominant field
          // hides it.
          if (count[f.typ] > 1) fields.push_back(out);
          continue;
        }
        nextCount[ft]++;
        if (nextCount[ft] == 1) next.push_back(Cand{ft, index});
      }
    }
  }
  // Puts the dominant candidate of each name first: the shallowest, then a tagged one, then the
  // lowest index.
  std::stable_sort(fields.begin(), fields.end(), [](const StdField& a, const StdField& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.index.size() != b.index.size()) return a.index.size() < b.index.size();
    if (a.tag != b.tag) return a.tag;
    return compare(a.index, b.index) < 0;
  });
  std::vector<StdField> out;
  for (size_t i = 0; i < fields.size();) {
    size_t j = i + 1;
    while (j < fields.size() && fields[j].name == fields[i].name) j++;
    if (j - i == 1) {
      // The first of several wins only if it beats the second on depth or tag. Two untagged "X" at
      // depth 2 are both dropped; if one is tagged, it is kept.
      out.push_back(fields[i]);
    } else if (!(fields[i].index.size() == fields[i + 1].index.size() &&
                 fields[i].tag == fields[i + 1].tag)) {
      out.push_back(fields[i]);
    }
    i = j;
  }
  // Back to declaration order, with promoted fields at the place of their embedded struct.
  std::stable_sort(out.begin(), out.end(), [](const StdField& a, const StdField& b) {
    return compare(a.index, b.index) < 0;
  });
  return out;
}

std::vector<FieldMeta> resolveFields(const rtype::Type* t) {
  std::vector<FieldMeta> out;
  for (const StdField& f : typeFields(t)) {
    FieldMeta fm;
    if (f.quoted) fm.Opts |= F_stringize;
    if (f.omitEmpty) fm.Opts |= F_omitempty;
    if (f.omitZero) {
      fm.Opts |= F_omitzero;
      fm.IsZero = f.isZero;
    }
    const rtype::Type* cur = t;
    const rtype::Type* last = nullptr;
    for (int i : f.index) {
      const rtype::Field& sf = cur->fields[i];
      Offset o;
      o.Size = sf.offset;
      // Later indexes refer to the pointed-to struct, so cur moves on to the element type.
      if (sf.type->kind == rtype::Kind::Pointer) {
        o.Kind = F_deref;
        o.Type = sf.type->elem;
        o.PtrType = sf.type;
      } else {
        o.Kind = F_offset;
        o.Type = sf.type;
      }
      last = sf.type;
      fm.Path.push_back(o);
      cur = o.Type;
    }
    // The last pointer is the field's own value and must not be followed, so its step becomes a
    // plain offset typed as the pointer.
    Offset& lastStep = fm.Path.back();
    if (lastStep.Kind == F_deref) {
      lastStep.Kind = F_offset;
      lastStep.Type = last;
      lastStep.PtrType = nullptr;
    }
    fm.Type = lastStep.Type;
    fm.Name = f.name;
    out.push_back(std::move(fm));
  }
  // Runs after fm.Type is set, because folding discards the types of plain offset steps.
  for (FieldMeta& fm : out) fm.optimize();
  return out;
}

}  // namespace

// Adds up offsets until a pointer must be followed: offset 8, deref at 16, offset 4 becomes deref
// at 24, offset 4. A trailing zero offset is omitted, so a path may end in a deref, but it is
// never empty.
void FieldMeta::optimize() {
  size_t v = 0;
  std::vector<Offset> steps;
  for (const Offset& o : Path) {
    v += o.Size;
    if (o.Kind == F_deref) {
      steps.push_back(Offset{v, F_deref, o.Type, o.PtrType});
      v = 0;
    }
  }
  if (v != 0) steps.push_back(Offset{v, F_offset, nullptr, nullptr});
  if (steps.empty()) steps.push_back(Offset{0, F_offset, nullptr, nullptr});
  Path = std::move(steps);
}

std::string FieldMeta::String() const {
  std::string path;
  for (size_t i = 0; i < Path.size(); i++) {
    if (i) path += '.';
    // Folded offset steps have a null Type, so only the deref branch may read it.
    if (Path[i].Kind == F_offset) {
      path += base::Sprintf("%d", Path[i].Size);
    } else {
      path += base::Sprintf("%d.(*%s)", Path[i].Size, std::string(Path[i].Type->String()));
    }
  }
  std::string opts;
  if (Opts & F_stringize) opts += "string";
  if (Opts & F_omitempty) {
    if (!opts.empty()) opts += ',';
    opts += "omitempty";
  }
  return base::Sprintf("{Field \"%s\" @ %s, opts=%s, type=%s}", Name, path, opts,
                       std::string(Type->String()));
}

const std::vector<FieldMeta>& ResolveStruct(const rtype::Type* t) {
  static std::shared_mutex lock;
  static std::unordered_map<const rtype::Type*, std::unique_ptr<std::vector<FieldMeta>>> cache;
  {
    std::shared_lock<std::shared_mutex> g(lock);
    auto it = cache.find(t);
    if (it != cache.end()) return *it->second;
  }
  std::unique_lock<std::shared_mutex> g(lock);
  // Another thread may have filled the entry between the two locks.
  auto it = cache.find(t);
  if (it != cache.end()) return *it->second;
  auto list = std::make_unique<std::vector<FieldMeta>>(resolveFields(t));
  // Refers to the heap vector, which stays put when its owner moves into the map; entries are
  // never erased, so returned references remain valid.
  auto& ref = *list;
  cache.emplace(t, std::move(list));
  return ref;
}

}  // namespace brisa::internal::resolver
