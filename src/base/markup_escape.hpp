#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

// Text put into HTML or XML 1.0, as character data or as an attribute value in either
// quote, so that it stays text there: the web pages, the folder lists of the file server
// and the WebDAV answers all write their values through this one escaper.
namespace nimb {

// & < > " ' + become &amp; &lt; &gt; &#34; &#39; &#43;: numeric references read the same
// in HTML 4, HTML 5 and XML. '+' opens a UTF-7 sequence ("+ADw-" is '<'), which a browser
// that guesses the encoding could read as markup. Characters XML 1.0 cannot carry (the
// control characters but tab, line feed and carriage return, and U+FFFE and U+FFFF)
// become U+FFFD. Every other byte, UTF-8 or not, stays as it is.
void appendMarkupEscaped(std::string& out, std::string_view text);
std::string markupEscaped(std::string_view text);

}  // namespace nimb
