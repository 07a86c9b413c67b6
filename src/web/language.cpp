/*
 * Chooses the language of a page for one request. A known code in the cookie decides at once;
 * otherwise the header lines are joined into one list, cut at its commas, and each element is
 * parsed into a range and an integer weight. Helpers report malformed text as nullopt, so a bad
 * element drops out without spoiling the rest. The best remaining range is then mapped to one of
 * the two languages.
 */
#include "base/prelude.hpp"

#include "web/language.hpp"

#include <string>

#include "base/textops.hpp"

namespace nimb::web {

namespace {

// Weights in thousandths, as a qvalue has at most three decimals.
constexpr int fullWeight = 1000;

struct WeightedRange {
    // A view into the header text, so it must not outlive that text.
    std::string_view range;
    int weight = fullWeight;
};

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// language-range = (1*8ALPHA *("-" 1*8alphanum)) / "*"
bool isLanguageRange(std::string_view range) {
    if (range == "*") return true;
    // The first part takes letters only, later parts digits too: "es-419" passes, "4es" does not.
    for (bool first = true;; first = false) {
        const std::size_t dash = range.find('-');
        const std::string_view part = range.substr(0, dash);
        // The empty check also refuses "", "-en", "en-" and "en--us".
        if (part.empty() || part.size() > 8) return false;
        for (const char c : part)
            if (!isAlpha(c) && (first || !isDigit(c))) return false;
        if (dash == std::string_view::npos) return true;
        range.remove_prefix(dash + 1);
    }
}

// qvalue = ("0" ["." 0*3DIGIT]) / ("1" ["." 0*3("0")])
std::optional<int> parseWeight(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
    const int whole = text[0] - '0';
    const std::string_view fraction = text.substr(1);
    if (fraction.empty()) return whole * fullWeight;
    // The limit of 4 counts the dot, which leaves three digits; "0." passes and gives 0.
    if (fraction[0] != '.' || fraction.size() > 4) return std::nullopt;
    int thousandths = 0;
    int scale = 100;
    // Each digit is worth a tenth of the one before: "0.25" gives 2 * 100 + 5 * 10 = 250.
    for (const char c : fraction.substr(1)) {
        if (!isDigit(c)) return std::nullopt;
        thousandths += (c - '0') * scale;
        scale /= 10;
    }
    if (whole == 1 && thousandths != 0) return std::nullopt;
    return whole * fullWeight + thousandths;
}

// One element of the list: a range, then optionally OWS ";" OWS "q=" qvalue.
std::optional<WeightedRange> parseElement(std::string_view element) {
    const std::size_t semicolon = element.find(';');
    const std::string_view range = trimSpacesAndTabs(element.substr(0, semicolon));
    if (!isLanguageRange(range)) return std::nullopt;
    if (semicolon == std::string_view::npos) return WeightedRange{range};
    const std::string_view weight = trimSpacesAndTabs(element.substr(semicolon + 1));
    // No space may stand around "=". A second parameter is refused too, since "0.5;x=1" reaches
    // parseWeight as a whole and fails there.
    if (weight.size() < 2 || lowerAscii(weight[0]) != 'q' || weight[1] != '=') return std::nullopt;
    const std::optional<int> parsed = parseWeight(weight.substr(2));
    if (!parsed) return std::nullopt;
    return WeightedRange{range, *parsed};
}

}  // namespace

std::string_view languageCode(Language language) {
    return language == Language::chinese ? "zh" : "en";
}

std::optional<Language> languageOfCode(std::string_view code) {
    for (const Language language : allLanguages)
        if (code == languageCode(language)) return language;
    return std::nullopt;
}

Language preferredLanguage(std::string_view acceptLanguage) {
    std::optional<WeightedRange> best;
    while (!acceptLanguage.empty()) {
        const std::size_t comma = acceptLanguage.find(',');
        const std::optional<WeightedRange> element = parseElement(acceptLanguage.substr(0, comma));
        acceptLanguage =
            comma == std::string_view::npos ? std::string_view{} : acceptLanguage.substr(comma + 1);
        if (!element || element->range == "*" || element->weight == 0) continue;
        // Strictly greater, so the earlier range wins a tie. "en;q=0.8, zh;q=0.9" takes en at 800,
        // then replaces it with zh at 900.
        if (!best || element->weight > best->weight) best = element;
    }
    if (!best) return Language::chinese;
    // The dash in the prefix keeps a longer first part such as "zho" from counting as Chinese.
    const bool chinese = iequals(best->range, "zh") || istartsWith(best->range, "zh-");
    return chinese ? Language::chinese : Language::english;
}

Language requestLanguage(const net::Request& request) {
    if (const std::optional<std::string> cookie = request.cookie("lang")) {
        // An unknown code is ignored and the headers decide.
        if (const std::optional<Language> chosen = languageOfCode(*cookie)) return *chosen;
    }
    // Several header lines read as one list.
    std::string acceptLanguage;
    for (const net::Field& field : request.headers()) {
        if (!iequals(field.name, "Accept-Language")) continue;
        // Without the comma, the last range of one line would run into the first of the next.
        if (!acceptLanguage.empty()) acceptLanguage += ',';
        acceptLanguage += field.value;
    }
    return preferredLanguage(acceptLanguage);
}

}  // namespace nimb::web
