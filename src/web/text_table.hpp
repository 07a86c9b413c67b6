#pragma once
#include "base/prelude.hpp"

#include <map>
#include <string>
#include <string_view>

#include "web/language.hpp"
#include "web/template_syntax.hpp"

namespace nimb::web {

// The texts of one language: the asset asset/lang/CODE.json, a JSON object with two
// sections of key to text, "page" for what only the server writes into the pages and
// "client" for the browser client's words. The pages name any text {{t_KEY}}; the client
// gets its section as a JSON data block and reads it with t('KEY'). A text is always a
// value, never markup.
class TextTable {
  public:
    // Throws std::invalid_argument, naming `name`, unless `json` is an object of exactly the
    // two sections, each an object of strings, whose keys are template names found once.
    TextTable(std::string_view name, std::string_view json);

    // Each text as the template value "t_KEY".
    void addTemplateValues(TemplateValues& values) const;
    // The client's section as compact JSON.
    const std::string& clientJson() const { return clientJson_; }

  private:
    std::map<std::string, std::string, std::less<>> texts_;
    std::string clientJson_;
};

// The table of a language, read when first asked for. Throws std::invalid_argument for a
// table that is missing or malformed (a defective build).
const TextTable& textTable(Language language);

}  // namespace nimb::web
