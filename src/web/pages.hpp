#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

#include "net/handler.hpp"

// The three pages: the file list at "/", "/contact" and "/donate". Each is its inner page
// (asset/NAME.html, filled in once) inside the outer page asset/index.html, which is
// filled in on every request with values escaped for where they stand.
namespace nimb::web {

// The inner content of a page: "filelist" gets the notice, "contact" the website and the
// author, any other page is its asset as it is; a page without an asset is empty.
std::string innerPage(std::string_view pageName);

// The handler of one page. Throws std::invalid_argument when the outer page cannot be
// escaped safely (a defective build), so that start-up stops.
net::Handler myRender(std::string_view pageName);

}  // namespace nimb::web
