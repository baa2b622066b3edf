// The budget pass over a JSON document: SAX events of the platform parser, counted.
#include "lib/kov/json_budget.h"

#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/fmt.h"
#include "lib/kov/json_error.h"

namespace kov {
namespace {

// A first pass over a bounded document that builds nothing: it counts the values and the nesting
// and stops the parse once a budget is spent (the parser's own callback form would cost time
// quadratic in the length of a list).
class documentBudget : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit documentBudget(const documentBound& bound) : bound_(bound) {}
  const std::string& why() const { return why_; }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    why_ = jsonErrorText(e, position);
    return false;
  }

 private:
  bool value() {
    if (++values_ <= bound_.maxValues) return true;
    why_ = base::Sprintf("kov: document with more than %d values", bound_.maxValues);
    return false;
  }
  bool open() {
    if (++depth_ > bound_.maxDepth) {
      why_ = base::Sprintf("kov: document nested deeper than %d levels", bound_.maxDepth);
      return false;
    }
    return value();
  }
  bool close() {
    --depth_;
    return true;
  }
  const documentBound& bound_;
  size_t values_ = 0;
  int depth_ = 0;
  std::string why_;
};

}  // namespace

base::Error checkDocumentBudget(std::string_view text, const documentBound& bound) {
  documentBudget budget(bound);
  if (nlohmann::json::sax_parse(text, &budget)) return {};
  return base::New(budget.why().empty() ? "kov: unreadable JSON" : budget.why());
}

}  // namespace kov
