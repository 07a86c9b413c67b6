#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "web/template_syntax.hpp"

namespace nimb::web {

// The plain engine: values are inserted exactly as they are, with no escaping. For texts
// of our own and values the operator chose as markup.
class TextTemplate {
  public:
    // Throws std::invalid_argument as parseTemplate does.
    explicit TextTemplate(std::string_view text);
    std::string execute(const TemplateValues& values) const;

  private:
    std::vector<TemplateNode> nodes_;
};

}  // namespace nimb::web
