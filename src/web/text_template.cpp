/*
 * Renders a parsed template into one string. The constructor parses the text once into nodes_, and
 * execute walks that tree through run without changing it, so a template can be rendered
 * repeatedly with different values.
 */
#include "base/prelude.hpp"

#include "web/text_template.hpp"

namespace nimb::web {

namespace {

void run(const std::vector<TemplateNode>& nodes, const TemplateValues& values, std::string& out) {
    for (const TemplateNode& node : nodes) {
        switch (node.kind) {
            case TemplateNode::Kind::text:
                out += node.text;
                break;
            case TemplateNode::Kind::value:
                out += valueOf(values, node.text).text;
                break;
            case TemplateNode::Kind::conditional:
                // Children use the same values and append to the same out, so nested output lands
                // in document order.
                if (valueOf(values, node.text).truthy()) run(node.children, values, out);
                break;
        }
    }
}

}  // namespace

TextTemplate::TextTemplate(std::string_view text) : nodes_(parseTemplate(text)) {}

std::string TextTemplate::execute(const TemplateValues& values) const {
    std::string out;
    run(nodes_, values, out);
    return out;
}

}  // namespace nimb::web
