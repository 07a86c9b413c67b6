// If request headers. Input: a first line that decides which tags name a resource, which
// entity tag each resource has and which lock tokens reach it, then the header value.
// A parsed header must keep the parser's shape (every list non-empty, all lists tagged or
// none), read back the same when written out again, and evaluate as the lists say.
#include "base/prelude.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "webdav/if_header.hpp"

namespace {

using namespace nimb;
using webdav::IfCondition;
using webdav::IfList;

constexpr std::string_view noLock = "DAV:no-lock";
constexpr std::string_view requestPath = "/request";

// A stable choice among n, set by the input's first line and the key.
std::size_t pick(std::string_view world, std::string_view key, std::size_t n) {
    const std::hash<std::string_view> hash;
    return (hash(world) * 31 + hash(key)) % n;
}

// The header in one canonical spelling.
std::string written(const std::vector<IfList>& lists) {
    std::string out;
    for (const IfList& list : lists) {
        if (list.resourceTag) out += "<" + *list.resourceTag + "> ";
        out += "(";
        for (const IfCondition& condition : list.conditions) {
            if (condition.negated) out += "Not ";
            if (condition.kind == IfCondition::Kind::stateToken)
                out += "<" + condition.value + "> ";
            else
                out += "[" + condition.value + "] ";
        }
        out += ") ";
    }
    return out;
}

void checkShape(const std::vector<IfList>& lists, std::string_view header) {
    FUZZ_CHECK(!lists.empty());
    const bool tagged = lists.front().resourceTag.has_value();
    for (const IfList& list : lists) {
        FUZZ_CHECK(list.resourceTag.has_value() == tagged);
        FUZZ_CHECK(!list.conditions.empty());
        if (list.resourceTag) {
            const std::string& tag = *list.resourceTag;
            FUZZ_CHECK(!tag.empty() && tag.find('>') == std::string::npos);
            FUZZ_CHECK(header.find("<" + tag + ">") != std::string_view::npos);
        }
        for (const IfCondition& condition : list.conditions) {
            FUZZ_CHECK(!condition.value.empty());
            const char close = condition.kind == IfCondition::Kind::stateToken ? '>' : ']';
            FUZZ_CHECK(condition.value.find(close) == std::string::npos);
        }
    }
}

// The resources the lists talk about, all decided by the input's first line.
class World {
  public:
    World(std::string_view seed, const std::vector<IfList>& lists) : seed_(seed) {
        for (const IfList& list : lists)
            for (const IfCondition& condition : list.conditions)
                if (condition.kind == IfCondition::Kind::entityTag)
                    entityTags_.push_back(condition.value);
        entityTags_.emplace_back();  // a resource without one
    }

    webdav::IfResources resources() const {
        webdav::IfResources resources;
        resources.requestPath = requestPath;
        resources.pathOfTag = [this](std::string_view uri) { return pathOfTag(uri); };
        resources.entityTagOf = [this](const std::string& path) { return entityTagOf(path); };
        resources.tokenReaches = [this](const std::string& token, const std::string& path) {
            FUZZ_CHECK(token != noLock);  // never a lock to look up
            return tokenReaches(token, path);
        };
        return resources;
    }

    std::optional<std::string> pathOfTag(std::string_view uri) const {
        if (pick(seed_, uri, 4) == 0) return std::nullopt;
        return "/tag/" + std::string(uri);
    }
    std::string entityTagOf(const std::string& path) const {
        FUZZ_CHECK(isKnownPath(path));
        return entityTags_[pick(seed_, path, entityTags_.size())];
    }
    bool tokenReaches(const std::string& token, const std::string& path) const {
        FUZZ_CHECK(isKnownPath(path));
        return pick(seed_, token + "\n" + path, 2) == 1;
    }

  private:
    static bool isKnownPath(std::string_view path) {
        return path == requestPath || path.starts_with("/tag/");
    }

    std::string_view seed_;
    std::vector<std::string> entityTags_;
};

// What the lists mean, written out plainly: some list whose conditions all hold.
bool listHolds(const IfList& list, const World& world) {
    const std::optional<std::string> path =
        list.resourceTag ? world.pathOfTag(*list.resourceTag) : std::string(requestPath);
    if (!path) return false;
    return std::all_of(list.conditions.begin(), list.conditions.end(), [&](const IfCondition& c) {
        const bool matches = c.kind == IfCondition::Kind::stateToken
                                 ? c.value != noLock && world.tokenReaches(c.value, *path)
                                 : c.value == world.entityTagOf(*path) && !c.value.empty();
        return matches != c.negated;
    });
}

void checkEvaluation(const std::vector<IfList>& lists, std::string_view seed) {
    const World world(seed, lists);
    const webdav::IfOutcome outcome = webdav::evaluateIf(lists, world.resources());
    bool holds = false;
    std::vector<std::string> tokens;
    for (const IfList& list : lists) {
        if (!listHolds(list, world)) continue;
        holds = true;
        for (const IfCondition& condition : list.conditions)
            if (condition.kind == IfCondition::Kind::stateToken && !condition.negated)
                tokens.push_back(condition.value);
    }
    FUZZ_CHECK(outcome.holds == holds);
    FUZZ_CHECK(outcome.submittedTokens == tokens);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view header = fuzz::asText(data, size);
    const std::string_view seed = fuzz::takeLine(header);

    const auto lists = webdav::parseIfHeader(header);
    // Blanks around the value never change what it says.
    const auto padded = webdav::parseIfHeader(" \t" + std::string(header) + " ");
    FUZZ_CHECK(padded.has_value() == lists.has_value());
    if (!lists) return 0;
    FUZZ_CHECK(written(*padded) == written(*lists));

    checkShape(*lists, header);
    const auto reread = webdav::parseIfHeader(written(*lists));
    FUZZ_CHECK(reread && written(*reread) == written(*lists));
    checkEvaluation(*lists, seed);
    return 0;
}
