/*
 * Picks the content coding of an answer from the Accept-Encoding value. readHeader() reduces the
 * list to one optional verdict for each of gzip, br and "*", and chooseCoding() combines these
 * with what is offered. Weights only decide between accepted and refused; they do not rank the
 * codings.
 */
#include "encoding/coding.hpp"

#include <algorithm>
#include <optional>

#include "base/textops.hpp"

namespace nimb::encoding {

namespace {

bool sameToken(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Whether a weight ("1", "0.5", "0.000") is above zero; a malformed one counts as zero.
bool weightAboveZero(std::string_view weight) {
    // Five characters are the longest valid form, a digit, a dot and three decimals, so "0.0001"
    // is refused.
    if (weight.empty() || weight.size() > 5) return false;
    if (weight[0] != '0' && weight[0] != '1') return false;
    if (weight.size() > 1 && weight[1] != '.') return false;
    // The min() matters for "0" and "1": substr(2) on a single character would throw.
    const std::string_view decimals = weight.substr(std::min<std::size_t>(weight.size(), 2));
    if (decimals.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // One is the maximum, so "1.000" passes and "1.5" counts as malformed.
    if (weight[0] == '1') return decimals.find_first_not_of('0') == std::string_view::npos;
    return decimals.find_first_not_of('0') != std::string_view::npos;
}

// The verdicts the header gives: for each coding, accepted, refused, or not mentioned.
struct Verdicts {
    std::optional<bool> gzip;
    std::optional<bool> br;
    std::optional<bool> any;  // "*"
};

// For "br;q=0, gzip;q=0.5, *" this gives br false, gzip true and any true. When a coding is
// repeated, its last entry counts.
Verdicts readHeader(std::string_view value) {
    Verdicts verdicts;
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        // The rest is cut off before the item is parsed, so each pass shortens value and the loop
        // ends; after the last comma it becomes empty.
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        const auto semicolon = item.find(';');
        const std::string_view coding = trimSpacesAndTabs(item.substr(0, semicolon));
        // An entry without a q parameter is accepted.
        bool accepted = true;
        std::string_view parameters =
            semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon + 1);
        while (!parameters.empty()) {
            const auto next = parameters.find(';');
            const std::string_view parameter = trimSpacesAndTabs(parameters.substr(0, next));
            parameters =
                next == std::string_view::npos ? std::string_view{} : parameters.substr(next + 1);
            const auto equals = parameter.find('=');
            if (equals == std::string_view::npos) continue;
            if (sameToken(trimSpacesAndTabs(parameter.substr(0, equals)), "q"))
                accepted = weightAboveZero(trimSpacesAndTabs(parameter.substr(equals + 1)));
        }
        // Both names write the same verdict, so the later of "gzip" and "x-gzip" decides.
        if (sameToken(coding, "gzip") || sameToken(coding, "x-gzip"))
            verdicts.gzip = accepted;
        else if (sameToken(coding, "br"))
            verdicts.br = accepted;
        else if (coding == "*")
            verdicts.any = accepted;
    }
    return verdicts;
}

}  // namespace

std::string_view codingName(Coding coding) {
    switch (coding) {
        case Coding::gzip:
            return "gzip";
        case Coding::br:
            return "br";
        case Coding::identity:
            break;
    }
    return "identity";
}

Coding chooseCoding(std::string_view acceptEncoding, Offered offered) {
    if (!offered.gzip && !offered.br) return Coding::identity;
    const Verdicts verdicts = readHeader(acceptEncoding);
    // "*" speaks only for codings the header does not name; value_or() keeps an explicit refusal,
    // so "br;q=0, *" never gives br.
    const bool anyAccepted = verdicts.any.value_or(false);
    // br is tried first whatever the weights: "gzip;q=1, br;q=0.1" still gives br when both are
    // offered.
    if (offered.br && verdicts.br.value_or(anyAccepted)) return Coding::br;
    if (offered.gzip && verdicts.gzip.value_or(anyAccepted)) return Coding::gzip;
    return Coding::identity;
}

}  // namespace nimb::encoding
