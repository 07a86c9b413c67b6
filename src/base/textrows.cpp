/*
 * Breaks long text, or a list of items, into console rows joined by one shared prefix. The first
 * row gets no prefix, so the caller has to place it.
 */
#include "base/textrows.hpp"

#include <cstddef>
#include <stdexcept>

namespace nimb {

namespace {

constexpr int consoleWidth = 79;

std::string continuationPrefix(int first) {
    if (first < 0) throw std::invalid_argument("row indent must not be negative");
    std::string prefix = "\n";
    prefix.append(static_cast<std::size_t>(first), ' ');
    prefix += '\t';
    return prefix;
}

}  // namespace

std::string splitString2Rows(int first, int extra, std::string_view text) {
    // `extra` only narrows the rows and is never printed. With first 4 and extra 10 the width is
    // 65, so 150 bytes become rows of 65, 65 and 20.
    if (extra < 0 || first + extra >= consoleWidth) {
        throw std::invalid_argument("row indents leave no room on a console row");
    }
    const std::string prefix = continuationPrefix(first);
    // Widths count bytes: a multi-byte character may be cut between two rows.
    const std::size_t width = static_cast<std::size_t>(consoleWidth - (first + extra));

    std::string rows(text.substr(0, width));
    // The checks above keep width at 1 or more, so the loop always advances.
    for (std::size_t start = width; start < text.size(); start += width) {
        rows += prefix;
        rows += text.substr(start, width);
    }
    return rows;
}

// Items are not cut to the console width; an empty list gives an empty string.
std::string splitArray2Rows(int first, const std::vector<std::string>& items) {
    const std::string prefix = continuationPrefix(first);
    std::string rows;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) rows += prefix;
        rows += items[i];
    }
    return rows;
}

}  // namespace nimb
