#pragma once
#include "base/prelude.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The placeholder language both page engines read: "{{Name}}" inserts a value and
// "{{#if Name}}...{{/if}}" keeps its text only when the value is true or not empty.
namespace nimb::web {

struct TemplateValue {
    enum class Kind {
        text,
        boolean,  // its text is "true" or "false"
        html,     // markup of our own, inserted unchanged into HTML text
        json,     // a JSON document of our own, for a JSON data block
    };
    std::string text;
    Kind kind = Kind::text;

    static TemplateValue of(std::string text) { return {std::move(text), Kind::text}; }
    static TemplateValue boolean(bool value) { return {value ? "true" : "false", Kind::boolean}; }
    static TemplateValue html(std::string markup) { return {std::move(markup), Kind::html}; }
    static TemplateValue json(std::string document) { return {std::move(document), Kind::json}; }
    bool truthy() const { return kind == Kind::boolean ? text == "true" : !text.empty(); }
};

// A plain identifier: letters, digits and '_'.
bool isTemplateName(std::string_view name);

// A value not given inserts nothing and counts as false.
using TemplateValues = std::map<std::string, TemplateValue, std::less<>>;
const TemplateValue& valueOf(const TemplateValues& values, std::string_view name);

struct TemplateNode {
    enum class Kind { text, value, conditional };
    Kind kind = Kind::text;
    std::string text;                    // text: the literal; value, conditional: the name
    std::vector<TemplateNode> children;  // conditional: its body
};

// Throws std::invalid_argument on an unclosed "{{", an unknown directive, a name that is
// not a plain identifier, or an "{{#if}}" without its "{{/if}}" (and the reverse).
std::vector<TemplateNode> parseTemplate(std::string_view text);

}  // namespace nimb::web
