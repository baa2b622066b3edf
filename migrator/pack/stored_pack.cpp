#include "migrator/pack/stored_pack.h"

#include <string_view>

#include "lib/brisa/brisa.h"
#include "migrator/pack/escape.h"

namespace migrator::pack {
namespace {

// The entry list is the record's last member: its empty form ends the text of a pack without
// entries, and the entries go in between its brackets.
constexpr std::string_view kEmptyListTail = "[]}";

// The old way, kept for a pack whose text does not end as expected.
base::Result<std::string> marshalCopy(const PackModel& p) {
  PackModel stored = p;
  for (ObjectEntry& e : stored.ObjsList) e.Key = PathEscape(e.Key);
  return brisa::Marshal(stored);
}

}  // namespace

base::Result<std::string> MarshalStoredPack(const PackModel& p) {
  PackModel head;
  head.Level = p.Level;
  head.Order = p.Order;
  head.ObjsCount = p.ObjsCount;
  head.ObjsSize = p.ObjsSize;
  head.TransferOKCount = p.TransferOKCount;
  head.TransFailedCount = p.TransFailedCount;
  head.TransSkipCount = p.TransSkipCount;
  head.TransNotExistCount = p.TransNotExistCount;
  head.TransferOKBytes = p.TransferOKBytes;
  head.TransFailedBytes = p.TransFailedBytes;
  head.TransSkipBytes = p.TransSkipBytes;
  head.TransNotExistBytes = p.TransNotExistBytes;
  auto text = brisa::Marshal(head);
  if (!text.ok()) return text.err();
  std::string out = std::move(*text);
  if (!std::string_view(out).ends_with(kEmptyListTail)) return marshalCopy(p);
  out.resize(out.size() - kEmptyListTail.size() + 1);  // keeps the '['

  // One entry at a time through a scratch entry whose strings keep their room.
  ObjectEntry scratch;
  for (size_t i = 0; i < p.ObjsList.size(); ++i) {
    scratch = p.ObjsList[i];
    scratch.Key = PathEscape(scratch.Key);
    auto entry = brisa::Marshal(scratch);
    if (!entry.ok()) return entry.err();
    if (i == 0) out.reserve(out.size() + (entry->size() + 1) * p.ObjsList.size() + kEmptyListTail.size());
    if (i > 0) out += ',';
    out += *entry;
  }
  out += kEmptyListTail.substr(1);
  return out;
}

}  // namespace migrator::pack
