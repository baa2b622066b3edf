// The listing page reader on its own: members, entries, replaced arrays and refused documents.
#include "lib/kov/list_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/fmt.h"

namespace kov {
namespace {

struct Seen {
  nlohmann::json head;
  std::vector<std::string> events;  // "begin C", "C <entry>", "P <entry>"
};

base::Error Read(const std::string& text, Seen* seen) {
  listPageCallbacks cb;
  cb.begin = [seen](listArray w) {
    seen->events.push_back(w == listArray::Contents ? "begin C" : "begin P");
  };
  cb.entry = [seen](listArray w, const nlohmann::json& e) -> base::Error {
    if (e.contains("stop")) return base::New("stopped");
    seen->events.push_back((w == listArray::Contents ? "C " : "P ") + e.dump());
    return {};
  };
  return decodeListPage(text, &seen->head, cb);
}

TEST(ListPage, MembersAndEntries) {
  Seen s;
  ASSERT_FALSE(Read(R"({"Name":"b","MaxKeys":2,"Owner":{"ID":"x"},
                       "contents":[{"Key":"a","UserMeta":[{"Key":"k","Value":"v"}]},{}],
                       "CommonPrefixes":[{"Prefix":"p/"}],
                       "Contents":[{"Key":"c"}], "Extra":[1,[2]]})",
                    &s));
  EXPECT_EQ(s.head, nlohmann::json::parse(R"({"Name":"b","MaxKeys":2,"Owner":{"ID":"x"},
                                               "Extra":[1,[2]]})"));
  EXPECT_EQ(s.events, (std::vector<std::string>{
                          "begin C", R"(C {"Key":"a","UserMeta":[{"Key":"k","Value":"v"}]})",
                          "C {}", "begin P", R"(P {"Prefix":"p/"})", "begin C",
                          R"(C {"Key":"c"})"}));
  // An entry member that is not an array stays a page member (its reader refuses it).
  Seen t;
  ASSERT_FALSE(Read(R"({"Contents":{"Key":"a"}})", &t));
  EXPECT_EQ(t.head, nlohmann::json::parse(R"({"Contents":{"Key":"a"}})"));
  EXPECT_TRUE(t.events.empty());
}

TEST(ListPage, RefusedDocuments) {
  struct Case {
    std::string text, want;
  };
  std::string bigHead = "{\"Name\":\"" + std::string(kMaxListEntryBytes, 'n') + "\"}";
  // Member names of the page count as its members do: a few huge names, or many of them.
  std::string bigNames = "{\"" + std::string(kMaxListEntryBytes, 'a') + "\":1}";
  std::string manyNames = "{";
  for (size_t i = 0; i < kMaxListEntryBytes / 16; i++) {
    manyNames += "\"name-" + std::to_string(1000000 + i) + "\":1,";
  }
  manyNames += "\"Contents\":[]}";
  for (const Case& c : {
           Case{"[1,2]", "json: cannot unmarshal the answer into a record"},
           Case{"\"x\"", "json: cannot unmarshal the answer into a record"},
           Case{"{\"Contents\":[{\"stop\":1}]}", "stopped"},
           // Entries of another kind never reach the callback, in any entry array.
           Case{"{\"Contents\":[7]}", "kov: listing entry is a number, not an object"},
           Case{"{\"CommonPrefixes\":[null]}", "kov: listing entry is a null, not an object"},
           Case{"{\"Versions\":[[]]}", "kov: listing entry is an array, not an object"},
           Case{"{\"DeleteMarkers\":[{\"Owner\":\"x\"}]}",
                "kov: listing entry Owner is a string, not an object"},
           Case{bigHead,
                base::Sprintf("kov: listing page members larger than %d bytes", kMaxListEntryBytes)},
           Case{bigNames,
                base::Sprintf("kov: listing page members larger than %d bytes", kMaxListEntryBytes)},
           Case{manyNames,
                base::Sprintf("kov: listing page members larger than %d bytes", kMaxListEntryBytes)},
       }) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Seen s;
    base::Error e = Read(c.text, &s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), c.want);
  }
  Seen s;
  base::Error e = Read("{\"Contents\":[{\"Key\":", &s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "kov: malformed JSON at byte 21");
}

}  // namespace
}  // namespace kov
