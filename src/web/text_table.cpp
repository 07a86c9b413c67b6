/*
 * Reads the texts of each language from a JSON asset and checks them strictly before use. The
 * constructor puts both sections into one map, which fills the page templates, and keeps the
 * client section also as JSON text. Any defect surfaces as std::invalid_argument.
 */
#include "base/prelude.hpp"

#include "web/text_table.hpp"

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "web/assets.hpp"

namespace nimb::web {

namespace {

std::string tableAssetName(Language language) {
    return "asset/lang/" + std::string(languageCode(language)) + ".json";
}

TextTable readTable(Language language) {
    const std::string name = tableAssetName(language);
    const AssetOutcome<std::string> text = Asset(name);
    if (!text.ok()) throw std::invalid_argument(text.error);
    return TextTable(name, text.value);
}

}  // namespace

TextTable::TextTable(std::string_view name, std::string_view json) {
    auto refuse = [name](const std::string& why) {
        return std::invalid_argument("text table " + std::string(name) + ": " + why);
    };
    nlohmann::json table;
    try {
        table = nlohmann::json::parse(json);  // refuses bytes that are not UTF-8
    } catch (const nlohmann::json::exception& e) {
        throw refuse(e.what());
    }
    // Size 2 together with both names means that no other section can be present.
    if (!table.is_object() || table.size() != 2 || !table.contains("page") ||
        !table.contains("client"))
        throw refuse("not an object of the sections \"page\" and \"client\"");
    for (const char* section : {"page", "client"}) {
        const nlohmann::json& texts = table.at(section);
        if (!texts.is_object()) throw refuse(std::string(section) + " is not an object");
        for (const auto& [key, text] : texts.items()) {
            if (!isTemplateName(key)) throw refuse("the key \"" + key + "\" is not a plain name");
            if (!text.is_string()) throw refuse("the text of " + key + " is not a string");
            // One map holds both sections, so emplace fails when a client key repeats a page key.
            if (!texts_.emplace(key, text.get<std::string>()).second)
                throw refuse("the key " + key + " is in both sections");
        }
    }
    clientJson_ = table.at("client").dump();
}

void TextTable::addTemplateValues(TemplateValues& values) const {
    // The prefix sets the texts apart from other values: a key "title" becomes "t_title". An entry
    // already under that name is overwritten.
    for (const auto& [key, text] : texts_)
        values.insert_or_assign("t_" + key, TemplateValue::of(text));
}

const TextTable& textTable(Language language) {
    // Both tables are read on the first call, whichever language it asks for, and must stand in
    // the order of the enum, whose value is the index. If reading throws, the next call tries
    // again.
    static const std::array<TextTable, allLanguages.size()> tables = {readTable(Language::chinese),
                                                                      readTable(Language::english)};
    return tables[static_cast<std::size_t>(language)];
}

}  // namespace nimb::web
