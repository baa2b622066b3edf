// The list answer reader: SAX events of the platform parser, one small value built at a time.
#include "lib/kov/list_page.h"

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/kov/json_error.h"

namespace kov {
namespace {

// "a number", "an array": the kind of a JSON value with its article.
std::string kindOf(const nlohmann::json& v) {
  return std::string(v.is_array() || v.is_object() ? "an " : "a ") + v.type_name();
}

// Names equal without regard to ASCII letter case, as the platform decoder matches members.
bool sameName(const std::string& a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// What a value costs besides its text while it is read: the node and its share of its
// container.
constexpr size_t kNodeCost = 48;

// What the errors call one entry of an answer of this kind, and its own members.
std::string entryName(std::string_view kind) {
  return kind == "listing page" ? std::string("listing entry") : std::string(kind) + " entry";
}
std::string membersName(std::string_view kind) { return std::string(kind) + " members"; }

// What the caller keeps of a text of `bytes` bytes: nothing beyond its string for a short one,
// its own allocation for a longer one.
constexpr size_t keptText(size_t bytes) { return bytes < 16 ? 0 : bytes + kListTextCost; }

// Builds one value from parser events within a memory and a nesting budget.
class valueBuilder {
 public:
  // what: the value's name in the errors of its bounds ("listing entry", "part list members"),
  // kept by the caller while the value is built.
  void start(size_t budget, std::string_view what) {
    what_ = what;
    root_ = nullptr;
    stack_.clear();
    cost_ = 0;
    kept_ = 0;
    budget_ = budget;
  }
  bool building() const { return !stack_.empty(); }
  // Adds a scalar; true when it completes the value.
  bool scalar(nlohmann::json v, size_t textBytes, std::string* err) {
    if (!charge(textBytes, err)) return false;
    if (v.is_string()) kept_ += keptText(textBytes);
    if (inList()) kept_ += kListBucketShare;
    place(std::move(v));
    return true;
  }
  bool open(nlohmann::json container, std::string* err) {
    if (!charge(0, err)) return false;
    if (inList()) kept_ += container.is_object() ? kListElementCost : kListBucketShare;
    if (stack_.size() >= kMaxListEntryDepth) {
      *err = base::Sprintf("kov: %s nested deeper than %d levels", what_, kMaxListEntryDepth);
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  void close() {
    if (stack_.back()->is_array() && !stack_.back()->empty()) kept_ += kListBucketsCost;
    stack_.pop_back();
  }
  bool key(const std::string& k, std::string* err) {
    if (!charge(k.size(), err)) return false;
    key_ = k;
    return true;
  }
  nlohmann::json take() { return std::move(root_); }
  size_t cost() const { return cost_; }
  // What the caller keeps of the value, counted as kMaxListPageCost says (its record aside).
  size_t kept() const { return kept_; }

 private:
  bool charge(size_t textBytes, std::string* err) {
    cost_ += kNodeCost + textBytes;
    if (cost_ <= budget_) return true;
    *err = base::Sprintf("kov: %s larger than %d bytes", what_, kMaxListEntryBytes);
    return false;
  }
  // Whether the next value is an element of a list.
  bool inList() const { return !stack_.empty() && stack_.back()->is_array(); }
  nlohmann::json* place(nlohmann::json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    nlohmann::json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    nlohmann::json& slot = (*top)[key_];
    slot = std::move(v);
    return &slot;
  }

  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;  // the open containers, outermost first
  std::string key_;
  std::string_view what_;
  size_t cost_ = 0;
  size_t kept_ = 0;
  size_t budget_ = 0;
};

// Where the parser is: before the document, among the page's members, inside an entry array.
enum class position { kStart, kTop, kEntries, kEnd };

class pageSax {
 public:
  pageSax(const std::vector<std::string_view>& arrays, nlohmann::json* head,
          const entryCallbacks& cb)
      : arrays_(arrays),
        head_(head),
        cb_(cb),
        entryName_(entryName(cb.kind)),
        membersName_(membersName(cb.kind)) {
    *head_ = nlohmann::json::object();
  }
  const std::string& error() const { return err_; }

  bool null() { return scalar(nullptr, 0); }
  bool boolean(bool v) { return scalar(v, 0); }
  bool number_integer(int64_t v) { return scalar(v, 0); }
  bool number_unsigned(uint64_t v) { return scalar(v, 0); }
  bool number_float(double v, const std::string&) { return scalar(v, 0); }
  bool string(std::string& v) { return scalar(v, v.size()); }
  bool binary(nlohmann::json::binary_t&) { return fail("kov: binary value in a list answer"); }

  bool start_object(size_t) {
    if (where_ == position::kStart && !b_.building()) {
      where_ = position::kTop;
      return true;
    }
    return open(nlohmann::json::object());
  }
  bool start_array(size_t) {
    if (where_ == position::kTop && !b_.building()) {
      for (size_t i = 0; i < arrays_.size(); i++) {
        if (!sameName(topKey_, arrays_[i])) continue;
        which_ = i;
        where_ = position::kEntries;
        cb_.begin(which_);
        return true;
      }
    }
    return open(nlohmann::json::array());
  }
  bool key(std::string& k) {
    if (b_.building()) return b_.key(k, &err_);
    // The page's member names share its members' budget.
    headCost_ += k.size();
    if (headCost_ > kMaxListEntryBytes) {
      return fail(base::Sprintf("kov: %s larger than %d bytes", membersName_, kMaxListEntryBytes));
    }
    topKey_ = k;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(size_t position, const std::string&, const nlohmann::json::exception& e) {
    return fail(jsonErrorText(e, position));
  }

 private:
  bool fail(std::string why) {
    if (err_.empty()) err_ = std::move(why);
    return false;
  }
  // A value begins outside any value being built: it is a page member or an entry.
  bool begin() {
    if (where_ == position::kStart || where_ == position::kEnd) {
      return fail("json: cannot unmarshal the answer into a record");
    }
    if (where_ == position::kEntries) {
      if (++entries_ > kMaxListPageEntries) {
        return fail(base::Sprintf("kov: %s with more than %d entries", cb_.kind,
                                  kMaxListPageEntries));
      }
      b_.start(kMaxListEntryBytes, entryName_);
    } else {
      b_.start(kMaxListEntryBytes - headCost_, membersName_);
    }
    return true;
  }
  bool scalar(nlohmann::json v, size_t textBytes) {
    bool whole = !b_.building();
    if (whole && !begin()) return false;
    if (!b_.scalar(std::move(v), textBytes, &err_)) return false;
    return whole ? finish() : true;
  }
  bool open(nlohmann::json container) {
    if (!b_.building() && !begin()) return false;
    return b_.open(std::move(container), &err_);
  }
  bool close() {
    if (b_.building()) {
      b_.close();
      return b_.building() ? true : finish();
    }
    // The end of an entry array or of the document.
    where_ = where_ == position::kEntries ? position::kTop : position::kEnd;
    return true;
  }
  // A value is complete: hand an entry on, keep a page member.
  bool finish() {
    if (where_ == position::kEntries) {
      entriesCost_ += b_.kept() + kListEntryRecordCost;
      if (entriesCost_ > cb_.maxCost) {
        return fail(base::Sprintf("kov: %s larger than %d bytes once decoded", cb_.kind,
                                  cb_.maxCost));
      }
      nlohmann::json entry = b_.take();
      base::Error e = checkEntryKind(entry, cb_.kind);
      if (!e) e = cb_.entry(which_, entry);
      return e ? fail(e.Message()) : true;
    }
    headCost_ += b_.cost();
    (*head_)[topKey_] = b_.take();
    return true;
  }

  const std::vector<std::string_view>& arrays_;
  nlohmann::json* head_;
  const entryCallbacks& cb_;
  const std::string entryName_, membersName_;  // as the errors name them
  valueBuilder b_;
  position where_ = position::kStart;
  std::string topKey_;
  size_t which_ = 0;
  size_t entries_ = 0;
  size_t entriesCost_ = 0;  // the entries read so far, counted as kMaxListPageCost says
  size_t headCost_ = 0;
  std::string err_;
};

}  // namespace

base::Error checkEntryKind(const nlohmann::json& e, std::string_view kind) {
  if (!e.is_object()) {
    return base::New(base::Sprintf("kov: %s is %s, not an object", entryName(kind), kindOf(e)));
  }
  // "Owner" matched as the platform decoder matches a member: exactly first, then by case.
  auto owner = e.find("Owner");
  if (owner == e.end()) {
    for (auto it = e.begin(); it != e.end(); ++it) {
      if (sameName(it.key(), "owner")) {
        owner = it;
        break;
      }
    }
  }
  if (owner != e.end() && !owner->is_object() && !owner->is_null()) {
    return base::New(
        base::Sprintf("kov: %s Owner is %s, not an object", entryName(kind), kindOf(*owner)));
  }
  return {};
}

base::Error decodeEntryDocument(std::string_view text, const std::vector<std::string_view>& arrays,
                                nlohmann::json* head, const entryCallbacks& cb) {
  pageSax sax(arrays, head, cb);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sax)) {
    return base::New(sax.error().empty() ? "kov: unreadable list answer" : sax.error());
  }
  return {};
}

base::Error decodeListPage(std::string_view text, nlohmann::json* head,
                           const listPageCallbacks& cb) {
  static const std::vector<std::string_view> kArrays = {"Contents", "CommonPrefixes", "Versions",
                                                        "DeleteMarkers"};
  entryCallbacks each;
  each.maxCost = kMaxListPageCost;
  each.begin = [&](size_t i) { cb.begin(static_cast<listArray>(i)); };
  each.entry = [&](size_t i, const nlohmann::json& e) {
    return cb.entry(static_cast<listArray>(i), e);
  };
  return decodeEntryDocument(text, kArrays, head, each);
}

}  // namespace kov
