#pragma once
#include "base/prelude.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "net/http.hpp"

// Which language a page is written in for one request.
namespace nimb::web {

enum class Language { chinese, english };
inline constexpr std::array<Language, 2> allLanguages = {Language::chinese, Language::english};

// The code of a language in the "lang" cookie and the name of its table: "zh", "en".
std::string_view languageCode(Language language);
std::optional<Language> languageOfCode(std::string_view code);

// The language an Accept-Language header prefers: its language range of the highest
// weight above 0, the first of them on a tie, "*" aside. Chinese for "zh" and "zh-...",
// English for any other; Chinese when the header names none (absent, empty, only "*", all
// weights 0). Malformed entries are skipped.
Language preferredLanguage(std::string_view acceptLanguage);

// The "lang" cookie ("zh" or "en") when it holds a known code, else the Accept-Language
// headers.
Language requestLanguage(const net::Request& request);

}  // namespace nimb::web
