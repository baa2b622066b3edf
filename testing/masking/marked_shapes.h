// Record shapes with fields marked for masking, nested through every container the masking walk
// meets, and a reader of every text a value holds: the fixtures of the field-annotation masking
// tests and fuzz target. Values are plain data; one value is not shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/rtype/any.h"
#include "lib/rtype/record.h"

namespace masking {

// A record whose members are all unexported: printed, it shows them all.
struct Login {
  std::string user;
  std::string password;
};
RTYPE_RECORD(Login, RTYPE_FIELD(user, ""), RTYPE_FIELD(password, ""));

// Marked fields of every container shape; each holds texts that must never show in clear.
struct Marked {
  std::string Text;
  rtype::Any Untyped;
  std::map<std::string, std::string> Labels;
  std::shared_ptr<std::shared_ptr<std::string>> PtrPtr;
  std::vector<std::vector<std::string>> Lists;
  std::vector<std::shared_ptr<std::string>> Ptrs;
  std::array<std::string, 2> Pair;
  std::optional<std::vector<std::string>> Maybe;
  std::map<std::string, std::vector<std::shared_ptr<std::string>>> Deep;
  std::unique_ptr<std::string> Owned;
  Login Account;
  std::vector<uint8_t> Bytes;
  std::array<uint8_t, 12> Block{};
  std::string Note;  // not marked: stays as it is
};
RTYPE_RECORD(Marked, RTYPE_FIELD(Text, R"(mask:"password")"), RTYPE_FIELD(Untyped, R"(mask:"password")"),
             RTYPE_FIELD(Labels, R"(mask:"unknown")"), RTYPE_FIELD(PtrPtr, R"(mask:"email")"),
             RTYPE_FIELD(Lists, R"(mask:"mobile")"), RTYPE_FIELD(Ptrs, R"(mask:"id_card")"),
             RTYPE_FIELD(Pair, R"(mask:"name")"), RTYPE_FIELD(Maybe, R"(mask:"bank_account_number")"),
             RTYPE_FIELD(Deep, R"(mask:"password")"), RTYPE_FIELD(Owned, R"(mask:"password")"),
             RTYPE_FIELD(Account, R"(mask:"password")"), RTYPE_FIELD(Bytes, R"(mask:"password")"),
             RTYPE_FIELD(Block, R"(mask:"password")"), RTYPE_FIELD(Note, ""));

// A record that marks its own field, held in an unexported member of a link: printed, the link
// shows it.
struct Vault {
  std::string Password;
  std::string label;  // not marked
};
RTYPE_RECORD(Vault, RTYPE_FIELD(Password, R"(mask:"password")"), RTYPE_FIELD(label, ""));

// One link of a chain: a marked text of its own, the ways to the next link, and marked shapes.
struct Node {
  std::string Password;
  std::shared_ptr<Node> Next;
  std::vector<Node> Kids;
  std::map<std::string, std::shared_ptr<Node>> ByName;
  rtype::Any Extra;
  std::array<std::shared_ptr<Node>, 2> Slots;
  std::shared_ptr<Marked> Shapes;
  std::string Name;  // not marked
  Vault vault;
};
RTYPE_RECORD(Node, RTYPE_FIELD(Password, R"(mask:"password")"), RTYPE_FIELD(Next, ""),
             RTYPE_FIELD(Kids, ""), RTYPE_FIELD(ByName, ""), RTYPE_FIELD(Extra, ""), RTYPE_FIELD(Slots, ""),
             RTYPE_FIELD(Shapes, ""), RTYPE_FIELD(Name, ""), RTYPE_FIELD(vault, ""));

// Appends every text that the value of type t at v holds (lists of bytes count as texts):
// through pointers, lists, arrays, map keys and values, Any holders and every member of records;
// a pointer's target met again is not read again. Values nested deeper than max_depth are
// reported by setting *too_deep.
inline void ReachableTexts(const rtype::Type* t, const void* v, std::vector<std::string>& out, bool* too_deep,
                           std::set<const void*>& seen, int depth = 0, int max_depth = 4000) {
  using rtype::Kind;
  if (depth > max_depth) {
    *too_deep = true;
    return;
  }
  if ((t->kind == Kind::Slice || t->kind == Kind::Array) && t->elem->kind == Kind::Uint8) {
    size_t n = t->kind == Kind::Array ? t->len : t->slice->len(v);
    const char* first = static_cast<const char*>(t->kind == Kind::Array ? v : t->slice->data(v));
    out.emplace_back(first, first + n);
    return;
  }
  switch (t->kind) {
    case Kind::String:
      out.push_back(*static_cast<const std::string*>(v));
      return;
    case Kind::Interface: {
      const auto* a = static_cast<const rtype::Any*>(v);
      if (!a->IsNil()) ReachableTexts(a->type(), a->data(), out, too_deep, seen, depth + 1, max_depth);
      return;
    }
    case Kind::Pointer: {
      const void* target = t->ptr->get(v);
      if (target != nullptr && seen.insert(target).second) {
        ReachableTexts(t->elem, target, out, too_deep, seen, depth + 1, max_depth);
      }
      return;
    }
    case Kind::Slice: case Kind::Array: {
      size_t n = t->kind == Kind::Array ? t->len : t->slice->len(v);
      const char* first = static_cast<const char*>(t->kind == Kind::Array ? v : t->slice->data(v));
      for (size_t i = 0; i < n; i++) {
        ReachableTexts(t->elem, first + i * t->elem->size, out, too_deep, seen, depth + 1, max_depth);
      }
      return;
    }
    case Kind::Map: {
      rtype::MapIter it;
      t->map->iter_init(v, &it);
      const void* key;
      void* value;
      while (t->map->iter_next(&it, &key, &value)) {
        ReachableTexts(t->key, key, out, too_deep, seen, depth + 1, max_depth);
        ReachableTexts(t->elem, value, out, too_deep, seen, depth + 1, max_depth);
      }
      return;
    }
    case Kind::Struct:
      for (size_t i = 0; i < t->num_fields; i++) {
        const rtype::Field& f = t->fields[i];
        ReachableTexts(f.type, static_cast<const char*>(v) + f.offset, out, too_deep, seen, depth + 1, max_depth);
      }
      return;
    default:
      return;
  }
}

inline std::vector<std::string> ReachableTexts(const rtype::Any& a, bool* too_deep) {
  std::vector<std::string> out;
  std::set<const void*> seen;
  if (!a.IsNil()) ReachableTexts(a.type(), a.data(), out, too_deep, seen);
  return out;
}

}  // namespace masking
