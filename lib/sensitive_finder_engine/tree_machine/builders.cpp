// The built-in key descriptions and the start-up build of the connector and value trees.
#include <mutex>

#include "lib/sensitive_finder_engine/tree_machine/tree.h"

namespace sensitive_finder_engine::tree_machine {
namespace {

Pattern Elems(std::string_view elements, int64_t min, int64_t max) {
  Pattern p;
  p.Elements.assign(elements.begin(), elements.end());
  p.MinCount = min;
  p.MaxCount = max;
  return p;
}

Pattern Digits(int64_t min, int64_t max) {
  Pattern p = Elems("", min, max);
  p.IsNumber = true;
  return p;
}

Pattern Spaces(int64_t min, int64_t max) {
  Pattern p = Elems("", min, max);
  p.IsSpace = true;
  return p;
}

// A choice of the texts first..last written with two digits ("01".."12").
Part TwoDigitTexts(int first, int last) {
  std::vector<Part> alternatives;
  for (int i = first; i <= last; i++) {
    alternatives.emplace_back(std::string{static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)});
  }
  return alternatives;
}

NodePtr Build(const Key& key, std::string_view kind, int64_t mode) {
  NodePtr root = NewTree();
  base::Result<std::vector<NodePtr>> ends = AddNode1(root, key, kind);
  if (ends.ok()) {
    for (const NodePtr& e : ends.value()) {
      e->TreeMode = mode;
      e->IsLeaf = true;
    }
  }
  return root;
}

const NodePtr* connectRoot = nullptr;
const std::map<std::string, std::vector<NodePtr>>* rootValue = nullptr;
std::once_flag treesOnce;

}  // namespace

Key ConnectKey() {
  const std::string_view quotes = "\"'`";
  return {
      Elems("s", 0, 1),
      Elems("\\", 0, 1),
      Elems(quotes, 0, 1),
      Spaces(0, 5),
      Elems(":=", 0, 1),
      Spaces(0, 5),
      std::vector<Part>{"map[", "[]string{", Elems("\\", 0, 1)},
      Elems("[", 0, 1),
      Elems("u", 0, 1),
      Elems("\\", 0, 1),
      Elems(quotes, 0, 1),
  };
}

Key IDCardKey() {
  Pattern first = Elems("123456789", 1, 1);
  first.IsNumber = true;
  Pattern last = Elems("xX", 1, 1);
  last.IsNumber = true;
  return {
      first, Digits(5, 5), std::vector<Part>{"18", "19", "20"}, Digits(2, 2),
      TwoDigitTexts(1, 12), TwoDigitTexts(1, 31), Digits(3, 3), last,
  };
}

Key BankCardKey() { return {"62", Digits(14, 17)}; }

Key PassKey() {
  std::vector<Part> doubled;
  for (char c : std::string_view("GTSLQDAF")) {
    doubled.emplace_back(std::string{c, static_cast<char>(c - 'A' + 'a')});
  }
  std::vector<Part> sequences = {
      std::vector<Part>{"1", Elems("45", 1, 1), Digits(7, 7)},
      std::vector<Part>{Elems("PpSs", 1, 1), Digits(7, 7)},
      std::vector<Part>{Elems("SsGgEe", 1, 1), Digits(8, 8)},
      std::vector<Part>{doubled, Digits(8, 8)},
      std::vector<Part>{std::vector<Part>{"H", "h", "M", "m"}, Digits(8, 10)},
  };
  return Key{Part(std::move(sequences))};
}

NodePtr getIDCardTree() { return Build(IDCardKey(), "id_card", modeNodeValue); }
NodePtr getBankCardTree() { return Build(BankCardKey(), "bank_account_number", modeNodeValue); }
NodePtr getPassTree() { return Build(PassKey(), "chinese_passport", modeNodeValue); }

NodePtr getPhoneTree() {
  std::vector<Part> second;
  auto range = [&](int a, int b) {
    for (int i = a; i <= b; i++) second.emplace_back(std::to_string(i));
  };
  range(30, 39);
  range(45, 49);
  range(50, 53);
  range(55, 59);
  range(65, 66);
  range(70, 78);
  range(80, 89);
  range(91, 91);
  range(98, 99);
  return Build({"1", second, Digits(8, 8)}, "mobile_phone_number", modeNodeValue);
}

NodePtr getPhoneTree1() {
  Key key = {
      std::vector<Part>{std::vector<Part>{"0", Digits(2, 3)}, "400"},
      Elems("-", 0, 1), Digits(3, 3), Elems("-", 0, 1), Digits(3, 4),
  };
  return Build(key, "mobile_phone_number", modeNodeValue);
}

NodePtr getSessionTree() {
  Pattern p = Elems("?<>\\'\"!@%#$~&*():;", 6, 32);
  p.IsAnti = true;
  p.IsSpace = true;
  return Build({p}, "session", modeNodeValue);
}

NodePtr getEmailTree() {
  Pattern local = Elems("_-.", 1, 100);
  local.IsNumber = local.IsLetter = true;
  Pattern domain = Elems("_-", 1, 100);
  domain.IsNumber = domain.IsLetter = true;
  Pattern top = Elems("", 2, 8);
  top.IsNumber = top.IsLetter = true;
  return Build({local, "@", domain, ".", top}, "email_address", modeNodeValue);
}

NodePtr getPasswordTree() {
  Pattern p = Elems("-=\\[;,./~!@#$%^*()_+}{:?", 6, 32);
  p.IsNumber = p.IsLetter = true;
  return Build({p}, "password", modeNodeValue);
}

void Init() {
  std::call_once(treesOnce, [] {
    connectRoot = new NodePtr(Build(ConnectKey(), "", modeNodeConnect));
    rootValue = new std::map<std::string, std::vector<NodePtr>>{
        {"email_address", {getEmailTree()}},
        {"id_card", {getIDCardTree()}},
        {"bank_account_number", {getBankCardTree()}},
        {"password", {getPasswordTree()}},
        {"session", {getSessionTree()}},
        {"mobile_phone_number", {getPhoneTree(), getPhoneTree1()}},
        {"chinese_passport", {getPassTree()}},
        {"others", {getEmailTree(), getPhoneTree(), getPhoneTree1()}},
    };
  });
}

const NodePtr& Connect() {
  Init();
  return *connectRoot;
}

const std::map<std::string, std::vector<NodePtr>>& RootValue() {
  Init();
  return *rootValue;
}

}  // namespace sensitive_finder_engine::tree_machine
