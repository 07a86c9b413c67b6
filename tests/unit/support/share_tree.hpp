#pragma once
#include "base/prelude.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "access/account.hpp"
#include "share/share.hpp"
#include "support/temp_dir.hpp"

// A share to try the surfaces on: files, a folder the rules may mask, and symbolic links
// that stay in their top-level folder and one that leads out of it.
//   share/docs/a.txt "a"   share/docs/sub/b.txt "b"   share/priv/secret.txt "secret"
//   share/docs/in -> sub   share/docs/out -> ../priv
namespace nimb::test {

class ShareTree {
  public:
    // `rules` as the --rule option takes them; links must stay inside unless `linksOutside`.
    explicit ShareTree(std::string_view rules, bool linksOutside = false) {
        dir.write("share/docs/a.txt", "a");
        dir.write("share/docs/sub/b.txt", "b");
        dir.write("share/priv/secret.txt", "secret");
        dir.symlink("sub", "share/docs/in");
        dir.symlink("../priv", "share/docs/out");
        EXPECT_TRUE(authority.parseAccessRules(rules)) << rules;
        share.emplace((dir / "share").string(), linksOutside, authority);
    }

    TempDir dir;
    access::Authority authority;
    std::optional<share::Share> share;
};

}  // namespace nimb::test
