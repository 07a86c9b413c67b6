#pragma once
#include "base/prelude.hpp"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nimb::access {

// The guest's mask on "/" before any rule list is read: anything.
inline constexpr std::string_view guestStartMask = "RWD";
// The guest's mask on "/" once a configuration file's rule list replaces the rules: the
// list starts from a guest who may read and write but not delete.
inline constexpr std::string_view guestMaskAfterClear = "RW";

// Accounts and per-top-level-directory access masks ("R", "W", "D" letters).
// Written during start-up only, read concurrently afterwards.
class Authority {
  public:
    Authority();  // no accounts; the guest has guestStartMask on "/"

    bool parseAccessRules(std::string_view list);
    void insertRule(const std::string& user, std::string directory, const std::string& mask);
    void clear();  // no accounts; the guest has guestMaskAfterClear on "/"
    std::string getAccessMask(const std::string& user, const std::string& topDir) const;
    std::string formatRules(int indent) const;

    bool hasAccount(const std::string& user) const;
    std::size_t accountCount() const { return accounts_.size(); }
    // Constant-time comparison with the stored password.
    bool checkPassword(const std::string& user, std::string_view password) const;

    const std::map<std::string, std::string>& accounts() const { return accounts_; }
    const std::map<std::string, std::map<std::string, std::string>>& rules() const {
        return rules_;
    }

  private:
    bool parseRuleItem(std::string_view item);
    void reset(std::string_view guestRootMask);

    std::map<std::string, std::string> accounts_;
    std::map<std::string, std::map<std::string, std::string>> rules_;
};

// The rules read at start-up (command line, then the configuration file).
Authority& authority();

// The rules in force: those of start-up until a reload puts others in force. A caller
// keeps the snapshot it took for as long as it needs one consistent set.
std::shared_ptr<const Authority> authorityInForce();
void putInForce(Authority rules);

// Normalises a root mask to "", "R", "RW" or "RWD"; the flag is false for other letters.
std::pair<std::string, bool> checkMask(std::string_view mask);

bool hasNonePermission(std::string_view mask);
bool hasWritePermission(std::string_view mask);
bool hasDeletePermission(std::string_view mask);

}  // namespace nimb::access
