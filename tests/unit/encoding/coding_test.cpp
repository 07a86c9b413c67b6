/*
 * Checks how an Accept-Encoding header and the codings on offer lead to one choice. Each header is
 * tried with both codings offered, with gzip alone and with none.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include "encoding/coding.hpp"

namespace nimb::encoding {
namespace {

TEST(ChooseCoding, ByAcceptEncoding) {
    struct Case {
        std::string_view header;
        Coding both;      // br and gzip offered
        Coding gzipOnly;  // only gzip offered
    };
    const Coding id = Coding::identity, gz = Coding::gzip, br = Coding::br;
    // When both are accepted br wins, whatever the weights or the order in the header. A coding's
    // own entry overrides "*": "*;q=0, gzip" still gives gzip, and "*, br;q=0" falls back from br
    // to gzip. Names match in any case but only as a whole.
    for (const Case& c : std::initializer_list<Case>{
             {"", id, id},  // no header: identity only
             {"gzip, deflate, br", br, gz},
             {"br", br, id},
             {"gzip", gz, gz},
             {"GZIP", gz, gz},
             {"x-gzip", gz, gz},
             {"deflate", id, id},
             {"identity", id, id},
             {"gzip;q=0.5, br;q=0.1", br, gz},  // any weight above zero accepts
             {"br;q=0, gzip", gz, gz},
             {"br; q=0.000, gzip;q=0", id, id},
             {"gzip;q=0.001", gz, gz},
             {"gzip;q=1.000", gz, gz},
             {"gzip ; Q=0", id, id},
             {"gzip;q=2", id, id},  // malformed weights refuse
             {"gzip;q=abc", id, id},
             {"*", br, gz},
             {"*;q=0", id, id},
             {"*;q=0, gzip", gz, gz},
             {"*, br;q=0", gz, gz},
             {"identity;q=0", id, id},  // nothing else acceptable: identity all the same
             {" , ,gzip,", gz, gz},
             {"gzipx, xbr", id, id},
         }) {
        EXPECT_EQ(chooseCoding(c.header, {.gzip = true, .br = true}), c.both) << c.header;
        EXPECT_EQ(chooseCoding(c.header, {.gzip = true, .br = false}), c.gzipOnly) << c.header;
        // With nothing offered, no header can lead to anything but identity.
        EXPECT_EQ(chooseCoding(c.header, {}), id) << c.header;
    }
}

}  // namespace
}  // namespace nimb::encoding
