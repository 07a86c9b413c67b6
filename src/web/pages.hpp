#pragma once
#include "base/prelude.hpp"

#include <string_view>

#include "net/handler.hpp"

// The three pages: the file list at "/", "/contact" and "/donate". Each is its inner page
// (asset/NAME.html) inside the outer page asset/index.html, in the reader's language (see
// language.hpp), with the texts of that language's table (text_table.hpp).
namespace nimb::web {

// The handler of one page. Every answer it can give is made here, once: throws
// std::invalid_argument when a page cannot be escaped safely or a text table is broken (a
// defective build), so that start-up stops.
net::Handler myRender(std::string_view pageName);

// Makes every page again with the settings as they are now (a reload changed the title or
// the notice); answers begun before keep the page they started with. A page that cannot be
// made keeps its previous form.
void rerenderPages();

}  // namespace nimb::web
