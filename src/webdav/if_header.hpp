#pragma once
#include "base/prelude.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The If request header of RFC 4918 section 10.4: lists of conditions, each list for the
// request's resource or for a tagged one.
namespace nimb::webdav {

struct IfCondition {
    enum class Kind { stateToken, entityTag };
    bool negated = false;
    Kind kind = Kind::stateToken;
    std::string value;  // the token without <>, or the entity tag as written (quotes, W/)
};

struct IfList {
    std::optional<std::string> resourceTag;  // the URI inside <>, when tagged
    std::vector<IfCondition> conditions;
};

// nullopt when the header does not parse (the request then gets 400).
std::optional<std::vector<IfList>> parseIfHeader(std::string_view header);

// What the evaluation needs to know about the resources the lists name.
struct IfResources {
    std::string requestPath;
    // The client path of a tag's URI; nullopt for one that names no resource here.
    std::function<std::optional<std::string>(std::string_view uri)> pathOfTag;
    // The current entity tag of a path; empty when it has none.
    std::function<std::string(const std::string& path)> entityTagOf;
    // Whether the token is that of a live lock reaching the path.
    std::function<bool(const std::string& token, const std::string& path)> tokenReaches;
};

struct IfOutcome {
    bool holds = true;
    // Tokens of the lists that held: the locks the client shows it owns.
    std::vector<std::string> submittedTokens;
};

// Lists are OR-ed, a list's conditions AND-ed. "DAV:no-lock" never matches.
IfOutcome evaluateIf(const std::vector<IfList>& lists, const IfResources& resources);

}  // namespace nimb::webdav
