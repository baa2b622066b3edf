/*
 * Turns template text into a tree of nodes and walks that tree to produce text from JSON data.
 * Template::Compile runs a Parser once over the source; Template::Render hands the tree to a
 * Renderer with a stack of contexts that starts with the data alone. Nodes calls One for each
 * node, and One comes back to Nodes for section bodies, includes and function results, one level
 * deeper each time, so kMaxDepth bounds the recursion. Output is appended as the walk goes, so an
 * error can leave partial text in out.
 */
#include "lib/tamber/pkg/app/server/render/mustache.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace tamber::pkg::app::server::render::mustache {

// Comments, delimiter changes and closing tags leave no node, so they have no kind. A new kind
// needs a case in Renderer::One, which otherwise renders nothing for it.
enum class Kind { Text, Escaped, Raw, Section, Inverted, Partial };

struct Node {
  Kind kind = Kind::Text;
  std::string text;               // the text, or the name of a value, section or include
  std::vector<std::string> path;  // the dotted name split; empty for "."
  std::vector<Node> children;     // a section's body
  std::string raw;                // a section's body as written, for functions
  std::string indent;             // a standalone include's indentation
  std::string left, right;        // the delimiters in force at a section, for functions
};

namespace {

using json = nlohmann::json;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (isBlank(s[b]) || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// "a.b" gives {"a", "b"}. An empty name gives one empty part rather than an empty path, because
// lookup takes an empty path to mean the current context.
std::vector<std::string> splitPath(const std::string& name) {
  std::vector<std::string> parts;
  if (name == ".") return parts;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    // For the last part dot is npos, and npos - start is at least what remains, so substr takes
    // the rest.
    parts.push_back(name.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// left_ and right_ change as delimiter tags are met, so a Parser serves one source, once. src_ is
// a view: the text must live until Parse returns.
class Parser {
 public:
  Parser(std::string_view src, std::string left, std::string right)
      : src_(src), left_(std::move(left)), right_(std::move(right)) {}

  // Each round finds the next tag, adds the text before it and lets the sigil, the character after
  // the left delimiter, pick the node to make. On error out may already hold nodes; Compile drops
  // them with its Template.
  base::Error Parse(std::vector<Node>& out) {
    // Sections still open; a section joins its parent's nodes when it closes.
    struct Open {
      Node node;
      size_t bodyStart;
    };
    std::vector<Open> open;
    std::vector<Node>* cur = &out;
    size_t pos = 0;
    while (pos < src_.size()) {
      size_t tag = src_.find(left_, pos);
      if (tag == std::string_view::npos) {
        addText(*cur, src_.substr(pos));
        break;
      }
      size_t inner = tag + left_.size();
      char sigil = inner < src_.size() ? src_[inner] : '\0';
      std::string close = right_;
      // In "{{{a}}}" stopping at the first "}}" would leave a stray "}" in the text.
      if (sigil == '{') close = "}" + right_;
      size_t end = src_.find(close, inner);
      if (end == std::string_view::npos)
        return base::New("unclosed tag at offset " + std::to_string(tag));
      std::string_view body = src_.substr(inner, end - inner);
      size_t after = end + close.size();
      bool sigiled = sigil == '{' || sigil == '&' || sigil == '#' || sigil == '^' || sigil == '/' ||
                     sigil == '!' || sigil == '>' || sigil == '=';
      std::string name = trim(sigiled ? body.substr(1) : body);
      // A tag alone on its line (blanks around it) takes the line with it.
      size_t nl = tag == 0 ? std::string_view::npos : src_.rfind('\n', tag - 1);
      size_t lineBegin = nl == std::string_view::npos ? 0 : nl + 1;
      bool standalone = false;
      size_t next = after;
      std::string indent;
      // Value tags are not in this list: "{{a}}" alone on a line keeps its blanks and line break,
      // since output takes its place.
      if (sigil == '#' || sigil == '^' || sigil == '/' || sigil == '!' || sigil == '>' ||
          sigil == '=') {
        // A line that begins before pos already holds the end of another tag, so this one is not
        // alone. After a standalone tag pos is itself a line start, so tags on successive lines
        // can all qualify.
        bool blankBefore = lineBegin >= pos;
        for (size_t i = lineBegin; i < tag && blankBefore; ++i) blankBefore = isBlank(src_[i]);
        size_t j = after;
        while (j < src_.size() && isBlank(src_[j])) ++j;
        bool crlf = j + 1 < src_.size() && src_[j] == '\r' && src_[j + 1] == '\n';
        if (blankBefore && (j == src_.size() || src_[j] == '\n' || crlf)) {
          standalone = true;
          indent = std::string(src_.substr(lineBegin, tag - lineBegin));
          next = j == src_.size() ? j : (crlf ? j + 2 : j + 1);
        }
      }
      size_t textEnd = standalone ? lineBegin : tag;
      addText(*cur, src_.substr(pos, textEnd - pos));
      // pos moves on before the switch because a section's bodyStart is taken from it: the body of
      // a standalone opening tag starts on the next line.
      pos = next;
      switch (sigil) {
        case '!':
          break;
        case '=': {
          // The size check keeps the single "=" of "{{=}}" from serving as both the opening and
          // the closing sign.
          if (body.size() < 2 || body.back() != '=')
            return base::New("bad delimiter change at offset " + std::to_string(tag));
          // For "{{=<% %>=}}" the body is "=<% %>=" and spec "<% %>"; the blank at index 2 splits
          // it into "<%" and "%>". A third word would leave a blank inside r and fail below.
          std::string spec = trim(body.substr(1, body.size() - 2));
          size_t sp = spec.find_first_of(" \t");
          if (sp == std::string::npos)
            return base::New("bad delimiter change at offset " + std::to_string(tag));
          std::string l = spec.substr(0, sp);
          std::string r = trim(spec.substr(sp));
          if (l.empty() || r.empty() || r.find_first_of(" \t=") != std::string::npos ||
              l.find('=') != std::string::npos) {
            return base::New("bad delimiter change at offset " + std::to_string(tag));
          }
          left_ = l;
          right_ = r;
          break;
        }
        case '#':
        case '^': {
          Open o;
          o.node.kind = sigil == '#' ? Kind::Section : Kind::Inverted;
          o.node.text = name;
          o.node.path = splitPath(name);
          o.node.left = left_;
          o.node.right = right_;
          o.bodyStart = pos;
          open.push_back(std::move(o));
          cur = &open.back().node.children;  // open does not move while it is the innermost
          break;
        }
        case '/': {
          // Only the innermost section may close, so "{{#a}}{{#b}}{{/a}}{{/b}}" fails at "{{/a}}".
          if (open.empty() || open.back().node.text != name) {
            return base::New("unexpected {{/" + name + "}} at offset " + std::to_string(tag));
          }
          // cur points into the entry being popped, so it has to be set again before the node is
          // added to its parent.
          Open o = std::move(open.back());
          open.pop_back();
          // textEnd leaves out the indentation of a standalone closing tag, so a function does not
          // see it.
          o.node.raw = std::string(src_.substr(o.bodyStart, textEnd - o.bodyStart));
          cur = open.empty() ? &out : &open.back().node.children;
          cur->push_back(std::move(o.node));
          break;
        }
        case '>': {
          Node n;
          n.kind = Kind::Partial;
          n.text = name;
          n.indent = standalone ? indent : "";
          cur->push_back(std::move(n));
          break;
        }
        default: {
          Node n;
          n.kind = (sigil == '{' || sigil == '&') ? Kind::Raw : Kind::Escaped;
          n.text = name;
          n.path = splitPath(name);
          cur->push_back(std::move(n));
        }
      }
    }
    if (!open.empty()) return base::New("unclosed section {{#" + open.back().node.text + "}}");
    return nullptr;
  }

 private:
  static void addText(std::vector<Node>& nodes, std::string_view text) {
    if (text.empty()) return;
    // Text on both sides of a tag without a node is joined: "a{{! c }}b" becomes one node, "ab".
    if (!nodes.empty() && nodes.back().kind == Kind::Text) {
      nodes.back().text.append(text);
      return;
    }
    Node n;
    n.text = std::string(text);
    nodes.push_back(std::move(n));
  }

  std::string_view src_;
  std::string left_, right_;
};

// One pass over the input, so the "&" of an inserted entity is not escaped again. "/" is escaped
// too: "a/b" gives "a&#x2F;b".
void escapeHTML(std::string_view s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '/':
        out += "&#x2F;";
        break;
      default:
        out += c;
    }
  }
}

// Null, arrays and objects print as nothing.
std::string text(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get_ref<const std::string&>();
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case json::value_t::number_float: {
      // The shortest text that reads back as the same number, whatever the locale.
      char buf[32];
      // The shortest form of a double takes at most 24 characters, as in
      // "-2.2250738585072014e-308". to_chars writes no terminator, so r.ptr marks the end.
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
      return std::string(buf, r.ptr);
    }
    default:
      return "";
  }
}

// Decides between a section and its inverted form. Zero and the empty string count as false here;
// an empty object counts as true.
bool falsy(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return true;
    case json::value_t::boolean:
      return !v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      // Reading a large unsigned value as signed may change it but cannot make it zero, which is
      // all that is tested.
      return v.get<int64_t>() == 0;
    case json::value_t::number_float:
      return v.get<double>() == 0;
    case json::value_t::string:
      return v.get_ref<const std::string&>().empty();
    case json::value_t::array:
      return v.empty();
    default:
      return false;
  }
}

const base::Error& errTooDeep() {
  static const base::Error e =
      base::New("exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
  return e;
}

class Renderer {
 public:
  Renderer(const Partials& partials, const Funcs& funcs) : partials_(partials), funcs_(funcs) {}

  base::Error Nodes(const std::vector<Node>& nodes, std::vector<const json*>& stack, int depth,
                    std::string& out) {
    // The outermost call has depth 0, so depth 100 still renders and 101 fails.
    if (depth > kMaxDepth) return errTooDeep();
    for (const Node& n : nodes) {
      if (base::Error err = One(n, stack, depth, out)) return err;
    }
    return nullptr;
  }

 private:
  base::Error One(const Node& n, std::vector<const json*>& stack, int depth, std::string& out) {
    switch (n.kind) {
      case Kind::Text:
        out += n.text;
        return nullptr;
      case Kind::Escaped:
      case Kind::Raw: {
        // A value tag has no body, so the function gets empty text. For the escaping form its
        // result is escaped as a whole after rendering.
        if (const auto* f = func(n, stack))
          return renderText((*f)(""), n, stack, depth, out, n.kind == Kind::Escaped);
        const json* v = lookup(n.path, stack);
        if (v == nullptr) return nullptr;
        if (n.kind == Kind::Raw) {
          out += text(*v);
        } else {
          escapeHTML(text(*v), out);
        }
        return nullptr;
      }
      case Kind::Section: {
        if (const auto* f = func(n, stack))
          return renderText((*f)(n.raw), n, stack, depth, out, false);
        const json* v = lookup(n.path, stack);
        if (v == nullptr || falsy(*v)) return nullptr;
        if (v->is_array()) {
          for (const json& item : *v) {
            if (base::Error err = inContext(n.children, &item, stack, depth, out)) return err;
          }
          return nullptr;
        }
        return inContext(n.children, v, stack, depth, out);
      }
      case Kind::Inverted: {
        const json* v = lookup(n.path, stack);
        // A function counts as true, so the inverted section of its name shows nothing; a missing
        // value counts as false.
        if (func(n, stack) != nullptr || (v != nullptr && !falsy(*v))) return nullptr;
        return Nodes(n.children, stack, depth + 1, out);
      }
      case Kind::Partial: {
        auto it = partials_.find(n.text);
        // An include with no template of that name renders as nothing, not as an error.
        if (it == partials_.end()) return nullptr;
        if (n.indent.empty()) return Nodes(it->second->nodes(), stack, depth + 1, out);
        // The include is rendered aside first because the indentation goes before each line of its
        // output, lines from nested includes among them.
        std::string inner;
        if (base::Error err = Nodes(it->second->nodes(), stack, depth + 1, inner)) return err;
        indentLines(inner, n.indent, out);
        return nullptr;
      }
    }
    return nullptr;
  }

  base::Error inContext(const std::vector<Node>& nodes, const json* v,
                        std::vector<const json*>& stack, int depth, std::string& out) {
    stack.push_back(v);
    base::Error err = Nodes(nodes, stack, depth + 1, out);
    // The pop runs on failure too, so the stack is balanced again when the caller sees the error.
    stack.pop_back();
    return err;
  }

  // A function's result is a template of its own, read with the delimiters of its section.
  base::Error renderText(const std::string& src, const Node& n, std::vector<const json*>& stack,
                         int depth, std::string& out, bool escape) {
    if (depth + 1 > kMaxDepth) return errTooDeep();
    // The parser records delimiters only on sections, so a function called from a value tag falls
    // back to the double braces.
    auto t =
        Template::Compile(src, n.left.empty() ? "{{" : n.left, n.right.empty() ? "}}" : n.right);
    if (!t.ok()) return t.err();
    std::string inner;
    if (base::Error err = Nodes((*t)->nodes(), stack, depth + 1, inner)) return err;
    if (escape) {
      escapeHTML(inner, out);
    } else {
      out += inner;
    }
    return nullptr;
  }

  // The function a one-part name calls, unless a value of that name is in a nearer context.
  const Funcs::mapped_type* func(const Node& n, const std::vector<const json*>& stack) const {
    if (n.path.size() != 1 || funcs_.empty()) return nullptr;
    auto it = funcs_.find(n.path[0]);
    if (it == funcs_.end()) return nullptr;
    // Functions sit in the outermost context, beside the data's own members.
    for (size_t i = stack.size(); i-- > 1;) {
      // Index 0 is not examined: a function wins over a member of the same name in the outermost
      // data.
      if (stack[i]->is_object() && stack[i]->contains(n.path[0])) return nullptr;
    }
    if (stack.empty() || !stack[0]->is_object()) return nullptr;
    return &it->second;
  }

  // Searches from the innermost context outwards for the first part of the name. The result points
  // into the data, and a null that is found there differs from nullptr, which means not found.
  static const json* lookup(const std::vector<std::string>& path,
                            const std::vector<const json*>& stack) {
    if (stack.empty()) return nullptr;
    if (path.empty()) return stack.back();
    const json* v = nullptr;
    for (size_t i = stack.size(); i-- > 0;) {
      const json& ctx = *stack[i];
      if (!ctx.is_object()) continue;
      auto it = ctx.find(path[0]);
      if (it != ctx.end()) {
        v = &*it;
        break;
      }
    }
    // The first part settles the context. If the nearest "a" has no "b", then "a.b" is missing,
    // even when an outer "a" has one.
    for (size_t p = 1; v != nullptr && p < path.size(); ++p) {
      if (!v->is_object()) return nullptr;
      auto it = v->find(path[p]);
      v = it == v->end() ? nullptr : &*it;
    }
    return v;
  }

  static void indentLines(const std::string& text, const std::string& indent, std::string& out) {
    bool lineStart = true;
    for (char c : text) {
      if (lineStart) out += indent;
      out += c;
      // The indentation waits for the next character, so a final line feed is not followed by
      // trailing blanks.
      lineStart = c == '\n';
    }
  }

  const Partials& partials_;
  const Funcs& funcs_;
};

}  // namespace

// The constructor and destructor are defined here because Node is an incomplete type in the
// header.
Template::Template() : nodes_(std::make_unique<std::vector<Node>>()) {}
Template::~Template() = default;

base::Result<std::shared_ptr<const Template>> Template::Compile(std::string_view text,
                                                                const std::string& left,
                                                                const std::string& right) {
  // The constructor is private, out of reach of make_shared, hence the plain new.
  std::shared_ptr<Template> t(new Template());
  Parser p(text, left, right);
  if (base::Error err = p.Parse(*t->nodes_)) return err;
  return std::shared_ptr<const Template>(std::move(t));
}

base::Error Template::Render(const nlohmann::json& data, const Partials& partials,
                             const Funcs& funcs, std::string& out) const {
  // The stack and the Renderer belong to this call, which lets several threads render one
  // template.
  std::vector<const json*> stack{&data};
  Renderer r(partials, funcs);
  return r.Nodes(*nodes_, stack, 0, out);
}

}  // namespace tamber::pkg::app::server::render::mustache
