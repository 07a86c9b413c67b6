/*
 * Applies a changed configuration file to the running server. Two snapshots must be taken during
 * start-up, by keepCommandLineState and keepStartupState; without both, reloadConfiguration
 * answers false. A reload builds the new state in a copy of the first snapshot, reports
 * restart-only differences against the second, and then puts rules, address lists, settings and
 * log outputs in force, in that order.
 */
#include "startup/reload.hpp"

#include <optional>
#include <sstream>

#include "access/account.hpp"
#include "access/allowip.hpp"
#include "base/log.hpp"
#include "startup/cfg.hpp"
#include "startup/logsetup.hpp"

namespace nimb::startup {

namespace {

struct State {
    Settings settings;
    access::Authority authority;
    access::AddressLists lists;
};

std::optional<State>& commandLineState() {
    static std::optional<State> state;
    return state;
}

// A reload does not update this snapshot, so a restart-only change is reported again at each
// reload while it stays in the file. With 8080 at start-up and 9000 in the file, "port" is named
// every time and the server keeps 8080.
std::optional<Settings>& startupSettings() {
    static std::optional<Settings> settings;
    return settings;
}

void logNotes(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) NIMB_LOG_WARN("reload: {}", line);
}

// The keys a reload puts in force; every other key needs a restart.
void takeReloadable(Settings& running, const Settings& next) {
    // Copied field by field so that the other settings keep the values the server runs with. A new
    // key belongs either here or in restartOnlyChanges; in neither, a change to it would be
    // ignored without a word.
    running.allow = next.allow;
    running.rule = next.rule;
    running.htmlTitle = next.htmlTitle;
    running.htmlNotice = next.htmlNotice;
    running.log = next.log;
    running.logJson = next.logJson;
    running.metrics = next.metrics;
    running.metricsAllow = next.metricsAllow;
}

}  // namespace

void keepCommandLineState() {
    commandLineState() = State{settings(), access::authority(), access::addressLists()};
}

void keepStartupState() {
    startupSettings() = settings();
}

std::vector<std::string> restartOnlyChanges(const Settings& running, const Settings& next) {
    std::vector<std::string> changed;
    auto compare = [&changed](const char* key, const auto& before, const auto& after) {
        if (before != after) changed.emplace_back(key);
    };
    compare("path", running.path, next.path);
    compare("port", running.port, next.port);
    compare("ssl.cert", running.sslCert, next.sslCert);
    compare("ssl.key", running.sslKey, next.sslKey);
    compare("token.key", running.tokenKey, next.tokenKey);
    compare("image.preview", running.imagePreview, next.imagePreview);
    compare("links.outside", running.linksOutside, next.linksOutside);
    compare("markup.trusted", running.markupTrusted, next.markupTrusted);
    compare("timeout.header", running.timeoutHeader, next.timeoutHeader);
    compare("timeout.body", running.timeoutBody, next.timeoutBody);
    compare("timeout.idle", running.timeoutIdle, next.timeoutIdle);
    compare("timeout.send", running.timeoutSend, next.timeoutSend);
    compare("upload.state", running.uploadState, next.uploadState);
    compare("upload.reserve", running.uploadReserve, next.uploadReserve);
    compare("upload.open", running.uploadOpen, next.uploadOpen);
    compare("upload.expire", running.uploadExpireHours, next.uploadExpireHours);
    compare("shutdown.grace", running.shutdownGrace, next.shutdownGrace);
    compare("webdav.infinity", running.webdavInfinity, next.webdavInfinity);
    compare("webdav.locks", running.webdavLocks, next.webdavLocks);
    compare("webdav.checksums", running.webdavChecksums, next.webdavChecksums);
    return changed;
}

bool reloadConfiguration() {
    if (!commandLineState() || !startupSettings()) return false;
    // The file is read into a copy, so a failed read touches neither the running state nor the
    // snapshot.
    State next = *commandLineState();
    std::ostringstream notes;
    const bool read =
        applyConfigurationFile(settings().file, {next.settings, next.authority, next.lists}, notes);
    // Logged before the result is checked, so that the reasons for a failed read are recorded too.
    logNotes(notes.str());
    if (!read) {
        NIMB_LOG_WARN("reload: the running settings stay");
        return false;
    }
    const std::vector<std::string> restartOnly =
        restartOnlyChanges(*startupSettings(), next.settings);
    for (const std::string& key : restartOnly)
        NIMB_LOG_WARN("reload: {} changed; it takes effect at the next start", key);

    access::putInForce(std::move(next.authority));
    access::putInForce(std::move(next.lists));
    takeReloadable(settings(), next.settings);
    std::string reason;
    // Must follow takeReloadable, because makeLogConfig reads the log settings from settings(). A
    // failure here does not undo the reload: the rules, lists and settings above stay in force and
    // the answer is still true.
    if (!installLogger(makeLogConfig(), reason))
        NIMB_LOG_WARN("reload: the log outputs stay: {}", reason);
    NIMB_LOG_WARN("reload: configuration file '{}' read again", settings().file);
    return true;
}

}  // namespace nimb::startup
