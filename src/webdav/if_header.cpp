/*
 * Parses a WebDAV If header into lists of conditions and evaluates them against the resources they
 * name. Scanner consumes the text from the front, parseList and parseCondition build the lists
 * from it, and one syntax error rejects the whole header. evaluateIf then needs just one list to
 * hold, but within a list every condition must. Lookups go through IfResources, so the evaluation
 * itself knows nothing of locks or files.
 */
#include "webdav/if_header.hpp"

#include "base/textops.hpp"

namespace nimb::webdav {

namespace {

// A cursor over the header that does not own the text, so the header must outlive it. Most steps
// skip blanks first; until does not, because blanks inside brackets belong to the value.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void skipBlanks() {
        while (!text_.empty() && isAsciiWhitespace(text_.front())) text_.remove_prefix(1);
    }
    bool atEnd() {
        skipBlanks();
        return text_.empty();
    }
    // The zero character stands for the end of the text.
    char peek() {
        skipBlanks();
        return text_.empty() ? '\0' : text_.front();
    }
    bool take(char c) {
        if (peek() != c) return false;
        text_.remove_prefix(1);
        return true;
    }
    bool takeWord(std::string_view word) {
        skipBlanks();
        if (!istartsWith(text_, word)) return false;
        text_.remove_prefix(word.size());
        return true;
    }
    // The text up to `close` (not empty, without it); nullopt when it never comes.
    std::optional<std::string> until(char close) {
        const auto end = text_.find(close);
        // An empty value such as a bare pair of brackets is refused just like an unclosed one.
        if (end == std::string_view::npos || end == 0) return std::nullopt;
        std::string inside(text_.substr(0, end));
        text_.remove_prefix(end + 1);
        return inside;
    }

  private:
    std::string_view text_;
};

// The value is kept without its brackets, but an entity tag keeps its quotes, as evaluateIf
// compares it character by character.
std::optional<IfCondition> parseCondition(Scanner& scan) {
    IfCondition condition;
    if (scan.takeWord("Not")) condition.negated = true;
    if (scan.take('<')) {
        auto token = scan.until('>');
        if (!token) return std::nullopt;
        condition.kind = IfCondition::Kind::stateToken;
        condition.value = std::move(*token);
        return condition;
    }
    if (scan.take('[')) {
        auto tag = scan.until(']');
        if (!tag) return std::nullopt;
        condition.kind = IfCondition::Kind::entityTag;
        condition.value = std::move(*tag);
        return condition;
    }
    return std::nullopt;
}

std::optional<IfList> parseList(Scanner& scan, std::optional<std::string> tag) {
    if (!scan.take('(')) return std::nullopt;
    IfList list{std::move(tag), {}};
    // Text that ends before ')' makes parseCondition fail, so an unclosed list cannot loop
    // forever.
    while (!scan.take(')')) {
        auto condition = parseCondition(scan);
        if (!condition) return std::nullopt;
        list.conditions.push_back(std::move(*condition));
    }
    if (list.conditions.empty()) return std::nullopt;
    return list;
}

}  // namespace

std::optional<std::vector<IfList>> parseIfHeader(std::string_view header) {
    Scanner scan(header);
    std::vector<IfList> lists;
    std::optional<bool> tagged;  // the header is all tagged or all untagged
    std::optional<std::string> tag;
    while (!scan.atEnd()) {
        if (scan.peek() == '<') {
            // An unset tagged does not equal false, so this refuses a resource tag only after an
            // untagged list has been seen.
            if (tagged == false) return std::nullopt;
            tagged = true;
            scan.take('<');
            tag = scan.until('>');
            if (!tag) return std::nullopt;
            // A tag needs at least one list after it. It stays in force for further lists until
            // the next tag, so one tag followed by two lists applies to both.
            if (scan.peek() != '(') return std::nullopt;
            continue;
        }
        if (!tagged) tagged = false;
        auto list = parseList(scan, tag);
        if (!list) return std::nullopt;
        lists.push_back(std::move(*list));
    }
    if (lists.empty()) return std::nullopt;
    return lists;
}

IfOutcome evaluateIf(const std::vector<IfList>& lists, const IfResources& resources) {
    IfOutcome outcome;
    outcome.holds = false;
    for (const IfList& list : lists) {
        std::optional<std::string> path = resources.requestPath;
        if (list.resourceTag) path = resources.pathOfTag(*list.resourceTag);
        // A tag that maps to no path fails its list outright, even if its conditions are negated.
        bool holds = path.has_value();
        std::string entityTag;
        bool entityTagKnown = false;
        for (const IfCondition& condition : list.conditions) {
            if (!holds) break;
            bool matches = false;
            if (condition.kind == IfCondition::Kind::stateToken) {
                // DAV:no-lock matches nothing, so its negation holds for any resource with a path.
                matches = condition.value != "DAV:no-lock" &&
                          resources.tokenReaches(condition.value, *path);
            } else {
                // The entity tag is looked up only when a condition needs it, and once per list.
                if (!entityTagKnown) {
                    entityTag = resources.entityTagOf(*path);
                    entityTagKnown = true;
                }
                // An empty entity tag means there is nothing to match, so a plain condition fails
                // and a negated one holds.
                matches = !entityTag.empty() && condition.value == entityTag;
            }
            holds = matches != condition.negated;
        }
        if (!holds) continue;
        // The loop goes on after a list holds, to gather tokens from the others too. If one list
        // asks for token A and another for Not B, and both hold, only A is submitted.
        outcome.holds = true;
        for (const IfCondition& condition : list.conditions)
            if (condition.kind == IfCondition::Kind::stateToken && !condition.negated)
                outcome.submittedTokens.push_back(condition.value);
    }
    return outcome;
}

}  // namespace nimb::webdav
