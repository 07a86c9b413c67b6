#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <vector>

// Console layout: long values continue on further rows aligned under the first one.
// Every further row is preceded by a line feed, `first` spaces and a tab.
namespace nimb {

std::string splitString2Rows(int first, int extra, std::string_view text);
std::string splitArray2Rows(int first, const std::vector<std::string>& items);

}  // namespace nimb
