// HTML templates: values with HTML's special characters come out escaped, raw values and
// includes, named templates, delimiters and functions, and the reloading renderer picking up a
// template file changed on disk (file watching and interval modes).
#include "lib/tamber/pkg/app/server/render/html.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "lib/base/panic.h"
#include "lib/tamber/pkg/protocol/response.h"
#include "testing/eventually.h"

namespace tamber::pkg::app::server::render {
namespace {

class TemplateDir {
 public:
  TemplateDir() {
    char tmpl[] = "/tmp/tamber-html-XXXXXX";
    dir_ = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
  }
  ~TemplateDir() { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text has been handed to
    // the system before the path is returned. An existing file is rewritten in place, which is the
    // write that the watching mode reacts to.
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

using Data = std::map<std::string, std::string>;

// The body and the error of one rendering of r.
std::pair<std::string, base::Error> render(Render& r) {
  protocol::Response resp;
  base::Error err = r.DoRender(resp);
  EXPECT_EQ(resp.Header.ContentType(), htmlContentType);
  return {std::string(resp.Body()), err};
}

std::pair<std::string, base::Error> renderWith(HTMLRender& h, const std::string& name, const Data& data) {
  // The `unique_ptr` from `Instance` is a temporary that lives to the end of the full expression,
  // long enough for `render` to finish with the reference.
  return render(*h.Instance(name, rtype::Any(data)));
}

// page.html includes footer.html although it comes first in the list, which shows that includes do
// not depend on parse order. The expected body also fixes the exact escapes, among them "/" as
// "&#x2F;" and the single quote as "&#39;".
TEST(HTMLTemplates, ValuesAreEscapedAndRawOnesAreNot) {
  TemplateDir d;
  auto files = std::vector<std::string>{
      d.Write("page.html", "<h1>{{title}}</h1>{{> footer.html}}|{{{raw}}}|{{&raw}}"),
      d.Write("footer.html", "<p>{{note}}</p>")};
  auto set = ParseFiles(files, {}, {});
  ASSERT_TRUE(set.ok()) << set.err().Message();
  EXPECT_EQ((*set)->Names(), (std::vector<std::string>{"page.html", "footer.html"}));
  HTMLProduction h(*set);
  Data data = {{"title", "<script>alert(\"x\")</script> & 'q'"}, {"note", "a<b"}, {"raw", "<em>ok</em>"}};
  auto [body, err] = renderWith(h, "", data);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(body,
            "<h1>&lt;script&gt;alert(&quot;x&quot;)&lt;&#x2F;script&gt; &amp; &#39;q&#39;</h1><p>a&lt;b</p>|"
            "<em>ok</em>|<em>ok</em>");
  // A template by its name.
  std::tie(body, err) = renderWith(h, "footer.html", data);
  EXPECT_EQ(body, "<p>a&lt;b</p>");
  // An unknown name is an error; the content type is set all the same (checked in render).
  std::tie(body, err) = renderWith(h, "nope.html", data);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "html/template: no such template \"nope.html\"");
  EXPECT_EQ(body, "");
}

// The data passes through JSON on its way to the template, so this guards against integers turning
// into floating-point notation and doubles gaining stray digits. The smallest int64 must print all
// 19 digits, and 0.1 must stay 0.1.
TEST(HTMLTemplates, NumbersOfTheDataPrintInFull) {
  TemplateDir d;
  auto set = ParseFiles({d.Write("n.html", "{{#.}}[{{.}}]{{/.}}")}, {}, {});
  ASSERT_TRUE(set.ok()) << set.err().Message();
  HTMLProduction h(*set);
  auto [ints, err] = render(*h.Instance("", rtype::Any(std::vector<int64_t>{
                                               std::numeric_limits<int64_t>::min(), 1234567, 0})));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ints, "[-9223372036854775808][1234567][0]");
  auto [floats, ferr] = render(*h.Instance("", rtype::Any(std::vector<double>{1234567.89, 0.1, 1e21})));
  ASSERT_FALSE(ferr) << ferr.Message();
  EXPECT_EQ(floats, "[1234567.89][0.1][1e+21]");
}

// With "[[" and "]]" in force, "{{name}}" is ordinary text and comes out as written, while
// "[[name]]" is still escaped. The section "upper" passes its raw text "shout" to the function.
// The second half renders a bare list, which the template reaches as "." both for the loop and for
// each item.
TEST(HTMLTemplates, DelimitersFunctionsAndListValues) {
  TemplateDir d;
  FuncMap funcs = {{"upper", [](const std::string& t) {
                      std::string out = t;
                      for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                      return out;
                    }}};
  auto set = ParseFiles({d.Write("a.html", "[[name]] {{name}} [[#upper]]shout[[/upper]]")}, {"[[", "]]"}, funcs);
  ASSERT_TRUE(set.ok()) << set.err().Message();
  HTMLProduction h(*set);
  auto [body, err] = renderWith(h, "", {{"name", "<x>"}});
  ASSERT_FALSE(err);
  EXPECT_EQ(body, "&lt;x&gt; {{name}} SHOUT");

  auto list = ParseFiles({d.Write("l.html", "{{#.}}<li>{{.}}</li>{{/.}}")}, {}, {});
  ASSERT_TRUE(list.ok());
  HTMLProduction lh(*list);
  auto r = lh.Instance("", rtype::Any(std::vector<std::string>{"a&b", "c"}));
  std::tie(body, err) = render(*r);
  ASSERT_FALSE(err);
  EXPECT_EQ(body, "<li>a&amp;b</li><li>c</li>");
}

TEST(HTMLTemplates, UnreadableFilesAndBadDelimitersAreErrors) {
  TemplateDir d;
  EXPECT_TRUE(ParseFiles({d.dir() + "/missing.html"}, {}, {}).err());
  EXPECT_TRUE(ParseFiles({}, {}, {}).err());
  // The blank inside "< <" is what makes this delimiter invalid; the file itself is readable.
  EXPECT_TRUE(ParseFiles({d.Write("a.html", "x")}, {"< <", ">"}, {}).err());
  auto none = GlobFiles(d.dir() + "/*.tmpl");
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.err().Message().find("pattern matches no files"), std::string::npos);
  // Created in reverse order, so that the expected a, b order comes from sorting and not from
  // creation.
  d.Write("b.tmpl", "b");
  d.Write("a.tmpl", "a");
  auto two = GlobFiles(d.dir() + "/*.tmpl");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(*two, (std::vector<std::string>{d.dir() + "/a.tmpl", d.dir() + "/b.tmpl"}));
}

// Renders with h until the body is want (each rendering may take a pending reload).
bool eventuallyRenders(HTMLRender& h, const std::string& want) {
  return testing_util::Eventually([&] { return renderWith(h, "", {{"v", "<1>"}}).first == want; });
}

TEST(HTMLDebugRenderer, FileChangedOnDiskIsPickedUp) {
  TemplateDir d;
  std::vector<std::string> files = {d.Write("live.html", "old {{v}}")};
  auto set = ParseFiles(files, {}, {});
  ASSERT_TRUE(set.ok());
  // A zero interval selects file watching.
  HTMLDebug h(*set, files, {}, {}, base::Duration(0));
  // This rendering must come before the rewrite below: the first `Instance` call starts the
  // watcher, and a change made earlier would go unnoticed.
  EXPECT_EQ(renderWith(h, "", {{"v", "<1>"}}).first, "old &lt;1&gt;");
  d.Write("live.html", "new {{v}}");
  EXPECT_TRUE(eventuallyRenders(h, "new &lt;1&gt;"));
  // After Close nothing is watched any more. Writes seen before it may still be handed to
  // renderings: those read the file as it is, unchanged here.
  ASSERT_FALSE(h.Close());
  // Renders for about half a second, 25 rounds of 20 ms, so that signals left over from the first
  // rewrite are used up while the file still says "new". One left pending would otherwise read
  // "newer" below and fail the last check.
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(renderWith(h, "", {{"v", "<1>"}}).first, "new &lt;1&gt;");
    usleep(20'000);
  }
  d.Write("live.html", "newer {{v}}");
  // Gives a watcher that was still active time to report the write, so that the unchanged body
  // means something.
  usleep(200'000);
  EXPECT_EQ(renderWith(h, "", {{"v", "<1>"}}).first, "new &lt;1&gt;");
}

TEST(HTMLDebugRenderer, IntervalReloadsReadTheFilesAgain) {
  TemplateDir d;
  std::vector<std::string> files = {d.Write("tick.html", "one")};
  auto set = ParseFiles(files, {}, {});
  ASSERT_TRUE(set.ok());
  // The interval is in nanoseconds: 20'000'000 is 20 ms. Files are parsed again at each signal
  // taken, whether or not they changed.
  HTMLDebug h(*set, files, {}, {}, base::Duration(20'000'000));
  // Starts the interval task, whose first tick comes 20 ms later, so this body is from the set
  // passed in.
  EXPECT_EQ(renderWith(h, "", {}).first, "one");
  d.Write("tick.html", "two");
  EXPECT_TRUE(eventuallyRenders(h, "two"));
}

TEST(HTMLDebugRenderer, AReloadThatFailsKeepsTheTemplates) {
  TemplateDir d;
  std::vector<std::string> files = {d.Write("gone.html", "kept")};
  auto set = ParseFiles(files, {}, {});
  ASSERT_TRUE(set.ok());
  HTMLDebug h(*set, files, {}, {}, base::Duration(20'000'000));
  EXPECT_EQ(renderWith(h, "", {}).first, "kept");
  // With the file gone, `ParseFiles` fails in the next reload, and `reload` turns that error into
  // a `base::Panic`.
  std::filesystem::remove(files[0]);
  // The reload raises a fatal error on the rendering that took it; the set stays.
  EXPECT_TRUE(testing_util::Eventually([&] {
    // An `Instance` call that finds no pending signal returns normally and counts as "not yet";
    // the one that takes the signal throws out of `Instance` itself, before any renderer exists.
    try {
      (void)h.Instance("", {});
      return false;
    } catch (const base::Panic&) {
      return true;
    }
  }));
  // After handing over a signal the task waits another 20 ms, and this rendering falls within that
  // wait, so it takes no new reload and shows the set that survived the failed one.
  EXPECT_EQ(renderWith(h, "", {}).first, "kept");
}

}  // namespace
}  // namespace tamber::pkg::app::server::render
