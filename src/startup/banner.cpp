/*
 * Writes the start-up banner from the settings and access rules as they stand at the call. The
 * WebDAV row only repeats the list that noteWebdavSites stored in the settings, so that call has
 * to come first, and after the port is final.
 */
#include "startup/banner.hpp"

#include "access/account.hpp"
#include "access/allowip.hpp"
#include "base/defs.hpp"
#include "base/textrows.hpp"
#include "startup/sites.hpp"

namespace nimb::startup {

void printBanner(std::ostream& out) {
    const Settings& current = settings();
    out << "\n"
        << "*****************************************\n"
        << "       NIMB HTTP FILE SERVER " << programVersion << " \n"
        << "       website: " << websiteAddress << " \n"
        << "       author: " << authorContact << " \n"
        << "*****************************************\n"
        << "\n";
    out << "- Listening port: \t" << current.port << "\n";
    out << "- Shared directory: \t" << splitString2Rows(20, 4, current.path) << "\n";
    out << "- Allowed addresses: \t" << access::formatAllowAddresses(22) << "\n";
    out << "- Access rules: \t" << access::authority().formatRules(16) << "\n";
    // An empty log setting means logging is off, so the row is left out.
    if (!current.log.empty()) {
        out << "- Log directory: \t" << splitString2Rows(18, 8, current.log) << "\n";
    }
    // Looked up at each call, unlike the stored WebDAV list.
    out << "- Your websites:  \t" << splitArray2Rows(18, makeSites(current.port, false)) << "\n";
    out << "- Webdav addresses:  \t" << splitArray2Rows(21, current.webdavSites) << "\n";
    out << "\n\n";
}

void noteWebdavSites() {
    settings().webdavSites = makeSites(settings().port, true);
}

}  // namespace nimb::startup
