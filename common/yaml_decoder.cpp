#include "common/yaml_decoder.h"

#include <yaml-cpp/depthguard.h>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

namespace common {

namespace {

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (std::string_view v : set) {
    if (s == v) return true;
  }
  return false;
}

std::optional<bool> ResolveBool(std::string_view s) {
  if (IsOneOf(s, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"})) return true;
  if (IsOneOf(s, {"n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"})) {
    return false;
  }
  return std::nullopt;
}

std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

bool LooksLikeFloat(std::string_view s) {
  if (IsOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan",
                  ".NaN", ".NAN"})) {
    return true;
  }
  std::string plain = WithoutUnderscores(s);
  if (plain.empty()) return false;
  size_t i = (plain[0] == '+' || plain[0] == '-') ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < plain.size(); ++i) {
    char c = plain[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else if ((c == 'e' || c == 'E') && digits) {
      size_t j = i + 1;
      if (j < plain.size() && (plain[j] == '+' || plain[j] == '-')) ++j;
      if (j >= plain.size()) return false;
      for (; j < plain.size(); ++j) {
        if (plain[j] < '0' || plain[j] > '9') return false;
      }
      return true;
    } else {
      return false;
    }
  }
  return digits;
}

}  // namespace

std::string ShortTag(const YAML::Node& n) {
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  if (n.IsNull()) return "!!null";
  const std::string& tag = n.Tag();
  if (tag.rfind(kYamlTagPrefix, 0) == 0) return "!!" + tag.substr(kYamlTagPrefix.size());
  if (tag == "!") return "!!str";  // a quoted scalar
  const std::string& s = n.Scalar();
  if (ResolveBool(s)) return "!!bool";
  if (base::ParseInt(WithoutUnderscores(s), 0, 64).ok() || base::ParseUint(WithoutUnderscores(s), 0, 64).ok()) {
    return "!!int";
  }
  if (LooksLikeFloat(s)) return "!!float";
  return "!!str";
}

void YamlDecoder::String(const YAML::Node& n, std::string* out) {
  if (n.IsNull()) return;
  if (!n.IsScalar()) return Mismatch(n, "string");
  *out = n.Scalar();
}

void YamlDecoder::Int(const YAML::Node& n, int64_t* out, std::string_view type) {
  if (n.IsNull()) return;
  if (!n.IsScalar() || ShortTag(n) != "!!int") return Mismatch(n, type);
  base::Result<int64_t> v = base::ParseInt(WithoutUnderscores(n.Scalar()), 0, 64);
  if (!v.ok()) return Mismatch(n, type);
  *out = *v;
}

void YamlDecoder::Bool(const YAML::Node& n, bool* out) {
  if (n.IsNull()) return;
  std::optional<bool> v;
  if (n.IsScalar() && ShortTag(n) == "!!bool") v = ResolveBool(n.Scalar());
  if (!v) return Mismatch(n, "bool");
  *out = *v;
}

bool YamlDecoder::Record(const YAML::Node& n, std::string_view type, const Fields& fields) {
  if (!n.IsMap()) {
    Mismatch(n, type);
    return false;
  }
  for (auto it = n.begin(); it != n.end(); ++it) {
    if (!it->first.IsScalar()) continue;
    const std::string& key = it->first.Scalar();
    for (const auto& f : fields) {
      if (f.first == key) f.second(it->second);
    }
  }
  return true;
}

void YamlDecoder::Mismatch(const YAML::Node& n, std::string_view type) {
  std::string value;
  if (n.IsScalar()) {
    std::string s = n.Scalar();
    if (s.size() > 10) s = s.substr(0, 7) + "...";
    value = " `" + s + "`";
  }
  errors_.push_back(base::Sprintf("line %d: cannot unmarshal %s%s into %s", n.Mark().line + 1,
                                  ShortTag(n), value, type));
}

namespace {

// The bytes a document may stand for once its aliases are followed: a few times its own size,
// so that anchors reused now and then pass and an alias bomb (each level naming the one below
// many times) is refused before a decoder walks it.
uint64_t ExpansionLimit(size_t textSize) { return 16 * static_cast<uint64_t>(textSize) + (1u << 20); }

// The bytes a node stands for on its own: one for the node and its scalar's text.
uint64_t NodeCost(const YAML::Node& n) { return 1 + (n.IsScalar() ? n.Scalar().size() : 0); }

// A node's identity: every alias of an anchor shares the anchored node's data, whose tag is
// kept there.
const void* NodeId(const YAML::Node& n) { return &n.Tag(); }

// One node on the walk's path: the children still to count and the bytes counted so far.
struct PathStep {
  YAML::Node node;
  std::vector<YAML::Node> children;
  size_t next = 0;
  uint64_t bytes = 0;
};

PathStep StepInto(const YAML::Node& n) {
  PathStep step{n, {}, 0, NodeCost(n)};
  if (n.IsSequence()) {
    for (const YAML::Node& e : n) step.children.push_back(e);
  } else if (n.IsMap()) {
    for (const auto& kv : n) {
      step.children.push_back(kv.first);
      step.children.push_back(kv.second);
    }
  }
  return step;
}

// Counts the bytes root stands for as a decoder would walk it, following aliases; false as soon
// as the count passes limit, or when a node contains itself (a decoder's walk would never end).
// Each distinct node is walked once and its count remembered for its aliases, so the walk's
// time and memory follow the document's own size, not what its aliases stand for; it keeps its
// own stack, so deep documents cost no call stack.
bool ExpandsWithin(const YAML::Node& root, uint64_t limit) {
  std::unordered_map<const void*, uint64_t> counted;
  std::unordered_set<const void*> onPath{NodeId(root)};
  std::vector<PathStep> path;
  path.push_back(StepInto(root));
  while (true) {
    PathStep& step = path.back();
    if (step.bytes > limit) return false;
    if (step.next < step.children.size()) {
      const YAML::Node child = step.children[step.next++];
      auto known = counted.find(NodeId(child));
      if (known != counted.end()) {
        step.bytes += known->second;
        continue;
      }
      if (!onPath.insert(NodeId(child)).second) return false;
      path.push_back(StepInto(child));
      continue;
    }
    const uint64_t bytes = step.bytes;
    counted.emplace(NodeId(step.node), bytes);
    onPath.erase(NodeId(step.node));
    path.pop_back();
    if (path.empty()) return true;
    path.back().bytes += bytes;
  }
}

}  // namespace

base::Result<YAML::Node> LoadYaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (!ExpandsWithin(root, ExpansionLimit(text.size()))) {
      return base::New(base::Sprintf("yaml: document expands to more than %d bytes through its aliases",
                                     static_cast<int64_t>(ExpansionLimit(text.size()))));
    }
    return root;
  } catch (const YAML::DeepRecursion& e) {
    return base::New(base::Sprintf("yaml: line %d: nesting is deeper than the parser allows", e.mark.line + 1));
  } catch (const YAML::Exception& e) {
    return base::New(base::Sprintf("yaml: line %d: %s", e.mark.line + 1, e.msg));
  }
}

}  // namespace common
