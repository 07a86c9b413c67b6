#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webdav/normal_form.hpp"

namespace nimb::webdav {
namespace {

TEST(NormalForm, ComposesWhatCanBeComposedAndLeavesTheRest) {
    struct Case {
        std::string sent;
        std::string composed;
    };
    const std::vector<Case> cases = {
        {"plain.txt", "plain.txt"},
        {"Cafe\xCC\x81.txt", "Caf\xC3\xA9.txt"},                   // e + combining acute
        {"Caf\xC3\xA9.txt", "Caf\xC3\xA9.txt"},                    // already composed
        {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},  // Hangul jamo to a syllable
        {"bad\xFF"
         "e\xCC\x81",
         "bad\xFF"
         "e\xCC\x81"},  // not UTF-8: as sent
    };
    for (const Case& c : cases) EXPECT_EQ(composedForm(c.sent), c.composed) << c.sent;
}

}  // namespace
}  // namespace nimb::webdav
