/*
 * Turns template text into a tree of literal, value and conditional nodes in one pass from left to
 * right, and looks up the values such nodes name. While parsing, a stack of open child lists says
 * where the next node goes: "#if" pushes a list, "/if" pops it and hands the finished block to its
 * parent. Malformed input ends the parse with an exception, so no partial tree is returned.
 */
#include "base/prelude.hpp"

#include "web/template_syntax.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace nimb::web {

namespace {

// Strips spaces only; a tab or line break stays and makes the name check fail.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string checkedName(std::string_view name, std::string_view directive) {
    if (!isTemplateName(name))
        throw std::invalid_argument("template: bad name in {{" + std::string(directive) + "}}");
    return std::string(name);
}

}  // namespace

bool isTemplateName(std::string_view name) {
    auto isWordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    return !name.empty() && std::all_of(name.begin(), name.end(), isWordChar);
}

const TemplateValue& valueOf(const TemplateValues& values, std::string_view name) {
    // Static, so that the reference returned for a missing name stays valid after the call.
    static const TemplateValue none;
    auto found = values.find(name);
    return found == values.end() ? none : found->second;
}

std::vector<TemplateNode> parseTemplate(std::string_view text) {
    std::vector<TemplateNode> top;
    std::vector<std::vector<TemplateNode>*> open{&top};  // the innermost block is last
    // The pointers in `open` lead into these elements; a vector could move them as it grows and
    // leave the pointers dangling.
    std::deque<TemplateNode> blocks;  // conditionals being read; a deque keeps them in place
    auto addText = [&](std::string_view literal) {
        if (!literal.empty())
            open.back()->push_back({TemplateNode::Kind::text, std::string(literal), {}});
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find("{{", at);
        if (start == std::string_view::npos) {
            addText(text.substr(at));
            break;
        }
        addText(text.substr(at, start - at));
        const std::size_t end = text.find("}}", start + 2);
        if (end == std::string_view::npos) throw std::invalid_argument("template: unclosed {{");
        const std::string_view directive = trimmed(text.substr(start + 2, end - start - 2));
        at = end + 2;
        // The text is already trimmed, so a bare "#if" lacks the space, falls to the last branch
        // and is refused for its '#'.
        if (directive.starts_with("#if ")) {
            blocks.push_back({TemplateNode::Kind::conditional,
                              checkedName(trimmed(directive.substr(4)), directive),
                              {}});
            open.push_back(&blocks.back().children);
        } else if (directive == "/if") {
            if (blocks.empty()) throw std::invalid_argument("template: {{/if}} without {{#if}}");
            // Moved out before the pop destroys it; once `open` is popped too, its last entry is
            // the parent's list.
            TemplateNode block = std::move(blocks.back());
            blocks.pop_back();
            open.pop_back();
            open.back()->push_back(std::move(block));
        } else {
            open.back()->push_back(
                {TemplateNode::Kind::value, checkedName(directive, directive), {}});
        }
    }
    if (!blocks.empty()) throw std::invalid_argument("template: {{#if}} without {{/if}}");
    return top;
}

}  // namespace nimb::web
