/*
 * Lays the default section of an INI file over settings that already hold values. The text is read
 * under a size cap and parsed whole before anything is applied, so a file that fails at either
 * step leaves the target untouched. Each key then goes through its own check, and a bad value does
 * not stop the keys after it. Problems become lines on a stream; at start-up these wait in a
 * static list until logConfigurationNotes writes them out, because the logger does not exist yet.
 */
#include "startup/cfg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "access/account.hpp"
#include "access/allowip.hpp"
#include "access/signing_key.hpp"
#include "base/defs.hpp"
#include "base/fd_io.hpp"
#include "base/last_error.hpp"
#include "base/log.hpp"
#include "base/textops.hpp"
#include "base/unique_fd.hpp"
#include "startup/abspath.hpp"
#include "startup/ini.hpp"

namespace nimb::startup {
namespace {

// Far above any real configuration; stops a name such as /dev/zero from filling memory.
constexpr std::size_t maxConfigurationSize = 1 << 20;

// Each lock costs about 0.5 KiB: ten million is 5 GiB, beyond any LAN's need.
constexpr std::uint64_t maxWebdavLocks = 10'000'000;

// Writes "configuration file 'NAME'" notes.
class Notes {
  public:
    Notes(std::ostream& out, std::string_view file) : out_(out), file_(file) {}

    void ignored(std::string_view reason) const {
        out_ << "configuration file '" << file_ << "' ignored: " << reason << "\n";
    }
    void note(std::string_view text) const {
        out_ << "configuration file '" << file_ << "': " << text << "\n";
    }

  private:
    // Neither the stream nor the name is owned: both must outlive this object.
    std::ostream& out_;
    std::string_view file_;
};

// Type and size are judged on the opened descriptor, so they concern the very file that is read,
// even if the name is replaced meanwhile.
std::optional<std::string> readConfigurationText(const std::string& file, const Notes& notes) {
    // O_NOCTTY keeps a terminal device named here from becoming the controlling terminal of the
    // process.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    // A failed open skips fstat, so the error reported is the open's own.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) {
        notes.ignored(lastError().message());
        return std::nullopt;
    }
    // Opening a folder read-only succeeds, so it has to be told apart here.
    if (S_ISDIR(status.st_mode)) {
        notes.ignored("it is a directory");
        return std::nullopt;
    }
    std::string text;
    // Asks for one byte more than is allowed: 1048577 bytes read prove the file too large, while a
    // file of exactly 1048576 passes.
    if (const std::error_code error = readUpTo(fd.get(), maxConfigurationSize + 1, text)) {
        notes.ignored(error.message());
        return std::nullopt;
    }
    if (text.size() > maxConfigurationSize) {
        notes.ignored("it is larger than 1 MiB");
        return std::nullopt;
    }
    return text;
}

// An empty result means the reason has already been noted, so callers add no message of their own.
std::optional<IniDocument> loadConfiguration(const std::string& file, const Notes& notes) {
    const std::optional<std::string> text = readConfigurationText(file, notes);
    if (!text) return std::nullopt;
    IniError error;
    std::optional<IniDocument> document = parseIni(*text, error);
    if (!document) notes.ignored("line " + std::to_string(error.line) + ": " + error.reason);
    return document;
}

// The file type of the entry a path names (links followed); nothing when it cannot be seen.
std::optional<mode_t> entryType(const std::string& path) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_mode & S_IFMT;
}

// Decimal digits only, no sign, not zero.
std::optional<std::uint64_t> positiveDecimal(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    // The stop position catches trailing characters ("80x" stops at the x), and the error code
    // catches values beyond 64 bits.
    if (text.empty() || error != std::errc() || stop != end || value == 0) return std::nullopt;
    return value;
}

void applyPath(const std::string& value, std::string& setting) {
    // Taken as written: a relative name stays relative to the working directory.
    if (entryType(value) == S_IFDIR) setting = value;
}

// Leading zeros have no special meaning here: "010" gives 10, while parsePort, used for --port,
// reads it as octal 8. "0x50" is passed over.
void applyPort(const std::string& value, std::uint64_t& setting) {
    if (const auto port = positiveDecimal(value)) setting = *port;
}

void applyAllow(const std::string& value, const ConfigurationTarget& target, const Notes& notes) {
    std::string list = withoutSpaces(value);
    if (list.empty()) return;
    // The file's list replaces the earlier one instead of adding to it. Emptying comes after the
    // check for an empty value, so a blank key keeps the lists in force.
    target.lists = {};
    if (!access::parseAllowAddresses(list, target.lists)) {
        notes.note("allow \"" + list +
                   "\" holds a bad entry; only the entries before it are in force");
    }
    target.settings.allow = std::move(list);
}

// Several rule lines act as one list: "::" and "root:pw:rw" are joined to "::|root:pw:rw", the
// form --rule takes.
void applyRule(const std::vector<std::string>& values, const ConfigurationTarget& target,
               const Notes& notes) {
    std::string joined;
    for (const std::string& value : values) {
        // Compares addresses, not text, so a later value equal to the first still gets its
        // separator.
        if (&value != &values.front()) joined += '|';
        joined += value;
    }
    const std::string list(trimAsciiWhitespace(joined));
    if (list.empty()) return;
    access::Authority& registry = target.authority;
    // Drops the rules set before, such as those of --rule; an empty list has returned by now and
    // keeps them.
    registry.clear();
    // Not echoed: a rule list carries passwords.
    if (!registry.parseAccessRules(list)) {
        notes.note("rule holds a bad item; only the items before it are in force");
    }
    target.settings.rule = list;
}

// An empty value is acted on here: it clears the folder, which turns logging off. If no absolute
// path can be formed, the earlier folder stays.
void applyLog(const std::string& value, std::string& log) {
    if (value.empty()) {
        log.clear();
        return;
    }
    std::error_code error;
    std::string absolute = absolutePath(value, error);
    if (!error) log = std::move(absolute);
}

// Takes whatever exists and is not a folder, with the path kept as written. The contents are not
// read here, so a file without a usable certificate or key is still accepted at this point.
void applyTlsFile(std::string_view key, const std::string& value, std::string& setting,
                  const Notes& notes) {
    if (value.empty()) return;
    const std::optional<mode_t> type = entryType(value);
    if (type && *type != S_IFDIR) {
        setting = value;
        return;
    }
    // The value is not empty here, so a missing type means stat has just failed and its error is
    // still the last one.
    const std::string reason = type ? "it is a directory" : lastError().message();
    notes.note(std::string(key) + " '" + value + "' passed over: " + reason);
}

// Only "false", in any letter case, turns previews off; an empty value turns them on.
void applyImagePreview(const std::string& value, bool& setting) {
    setting = lowerAscii(value) != "false";
}

// A key that turns something on only when it says "true".
void applyOptIn(const std::string& value, bool& setting) {
    // Anything else, "yes", "1" and an empty value included, switches the setting off, even if it
    // was on before.
    setting = lowerAscii(value) == "true";
}

// On unless the value is "false".
void applyOptOut(const std::string& value, bool& setting) {
    setting = lowerAscii(value) != "false";
}

void applyIfNotEmpty(const std::string& value, std::string& setting) {
    if (!value.empty()) setting = value;
}

void applyTokenKey(const std::string& value, std::string& setting, const Notes& notes) {
    if (value.empty()) return;
    if (access::isUsableSigningKey(value)) {
        setting = value;
        return;
    }
    // The rejected value is left out of the note because it is a secret.
    notes.note("token.key passed over: a key has at least 16 printable ASCII characters");
}

// Whole seconds, from 1 to a day; anything else leaves the setting as it is.
void applySeconds(std::string_view key, const std::string& value, std::uint64_t& setting,
                  const Notes& notes) {
    // Leaves before the check, which would otherwise write a note about a blank value.
    if (value.empty()) return;
    constexpr std::uint64_t aDay = 24 * 60 * 60;
    const auto seconds = positiveDecimal(value);
    // Zero is already refused by positiveDecimal, so only the upper end needs testing.
    if (seconds && *seconds <= aDay) {
        setting = *seconds;
        return;
    }
    notes.note(std::string(key) + " \"" + value + "\" passed over: whole seconds, 1 to 86400");
}

// A whole number from 1 up to `most`; anything else leaves the setting as it is.
void applyCount(std::string_view key, const std::string& value, std::uint64_t most,
                std::uint64_t& setting, const Notes& notes) {
    if (value.empty()) return;
    const auto count = positiveDecimal(value);
    if (count && *count <= most) {
        setting = *count;
        return;
    }
    notes.note(std::string(key) + " \"" + value + "\" passed over: a whole number, 1 to " +
               std::to_string(most));
}

void applyLogFormat(const std::string& value, bool& json, const Notes& notes) {
    const std::string format = lowerAscii(value);
    if (format.empty()) return;
    if (format == "json" || format == "text") {
        json = format == "json";
        return;
    }
    notes.note("log.format \"" + value + "\" passed over: text or json");
}

// Addresses and ranges as --allow takes them, never "not(...)".
void applyMetricsAllow(const std::string& value, std::string& setting, const Notes& notes) {
    const std::string list = withoutSpaces(value);
    if (list.empty()) return;
    // Parsed into a local only to check the list: the server's own address lists stay untouched,
    // and the setting keeps the text.
    access::AddressLists parsed;
    // One bad entry rejects the whole list, whereas applyAllow keeps the entries before it.
    if (!access::parseAllowAddresses(list, parsed) || !parsed.ban.empty()) {
        notes.note("metrics.allow \"" + list + "\" passed over: addresses and ranges only");
        return;
    }
    setting = list;
}

// Whole seconds, from 0 to a day.
void applyGrace(const std::string& value, std::uint64_t& setting, const Notes& notes) {
    if (value.empty()) return;
    // Zero needs its own case because positiveDecimal refuses it. Only the exact text "0" counts;
    // "00" is passed over.
    const auto seconds = value == "0" ? std::optional<std::uint64_t>(0) : positiveDecimal(value);
    if (seconds && *seconds <= 24 * 60 * 60) {
        setting = *seconds;
        return;
    }
    notes.note("shutdown.grace \"" + value + "\" passed over: whole seconds, 0 to 86400");
}

void applyReserve(const std::string& value, std::uint64_t& setting, const Notes& notes) {
    if (value.empty()) return;
    if (value == "0") {
        setting = 0;
        return;
    }
    // The ceiling is 9223372036854775807, so the sum of two accepted values still fits in 64 bits.
    applyCount("upload.reserve", value, UINT64_MAX / 2, setting, notes);
}

// Settles only the absolute path, so a later change of working directory does not move the folder.
// Whether it exists is not checked here.
void applyStateFolder(const std::string& value, std::string& setting, const Notes& notes) {
    if (value.empty()) return;
    std::error_code error;
    std::string absolute = absolutePath(value, error);
    if (error) {
        notes.note("upload.state '" + value + "' passed over: " + error.message());
        return;
    }
    setting = std::move(absolute);
}

// Always in this order, whatever the order in the file.
void applyConfiguration(const IniSection& keys, const ConfigurationTarget& target,
                        const Notes& notes) {
    Settings& current = target.settings;
    applyPath(keys.first("path"), current.path);
    applyPort(keys.first("port"), current.port);
    applyAllow(keys.first("allow"), target, notes);
    // Takes every rule line, where the other keys use just one value.
    applyRule(keys.all("rule"), target, notes);
    applyLog(keys.first("log"), current.log);
    applyLogFormat(keys.first("log.format"), current.logJson, notes);
    applyTlsFile("ssl.cert", keys.first("ssl.cert"), current.sslCert, notes);
    applyTlsFile("ssl.key", keys.first("ssl.key"), current.sslKey, notes);
    applyImagePreview(keys.first("image.preview"), current.imagePreview);
    applyOptIn(keys.first("links.outside"), current.linksOutside);
    applyOptIn(keys.first("markup.trusted"), current.markupTrusted);
    applyIfNotEmpty(keys.first("html.title"), current.htmlTitle);
    applyIfNotEmpty(keys.first("html.notice"), current.htmlNotice);
    applyTokenKey(keys.first("token.key"), current.tokenKey, notes);
    applySeconds("timeout.header", keys.first("timeout.header"), current.timeoutHeader, notes);
    applySeconds("timeout.body", keys.first("timeout.body"), current.timeoutBody, notes);
    applySeconds("timeout.idle", keys.first("timeout.idle"), current.timeoutIdle, notes);
    applySeconds("timeout.send", keys.first("timeout.send"), current.timeoutSend, notes);
    applyGrace(keys.first("shutdown.grace"), current.shutdownGrace, notes);
    applyOptIn(keys.first("metrics"), current.metrics);
    applyMetricsAllow(keys.first("metrics.allow"), current.metricsAllow, notes);
    applyStateFolder(keys.first("upload.state"), current.uploadState, notes);
    applyReserve(keys.first("upload.reserve"), current.uploadReserve, notes);
    applyCount("upload.open", keys.first("upload.open"), 1000000, current.uploadOpen, notes);
    // Counted in hours: the ceiling is 8760, a year of 365 days.
    applyCount("upload.expire", keys.first("upload.expire"), 24 * 365, current.uploadExpireHours,
               notes);
    applyOptIn(keys.first("webdav.infinity"), current.webdavInfinity);
    applyOptOut(keys.first("webdav.checksums"), current.webdavChecksums);
    applyCount("webdav.locks", keys.first("webdav.locks"), maxWebdavLocks, current.webdavLocks,
               notes);
}

}  // namespace

// True says that the file was read and parsed, or that no file was named. Values passed over do
// not make it false; they show only in the notes.
bool applyConfigurationFile(const std::string& file, const ConfigurationTarget& target,
                            std::ostream& notes) {
    if (file.empty()) return true;
    const Notes fileNotes(notes, file);
    const auto document = loadConfiguration(file, fileNotes);
    if (document) applyConfiguration(document->defaults(), target, fileNotes);
    return document.has_value();
}

void parseConfigurationFile(const std::string& file, std::ostream& notes) {
    // The target holds references to the process-wide objects, so values take effect in place. The
    // result is dropped, leaving the notes as the only sign of a failure.
    applyConfigurationFile(file, {settings(), access::authority(), access::addressLists()}, notes);
}

namespace {
// Created on first use and shared by the two functions below without a lock, so they must not run
// at the same time.
std::vector<std::string>& keptNotes() {
    static std::vector<std::string> notes;
    return notes;
}
}  // namespace

void parseConfigurationFile(const std::string& file) {
    std::ostringstream notes;
    parseConfigurationFile(file, notes);
    std::istringstream lines(notes.str());
    // Split up so that each note becomes a log entry of its own; a repeated call adds to the lines
    // already kept.
    for (std::string line; std::getline(lines, line);) keptNotes().push_back(line);
}

void logConfigurationNotes() {
    // The line is passed as an argument, so braces in a file name or value are not read as format
    // fields.
    for (const auto& line : keptNotes()) NIMB_LOG_WARN("{}", line);
    // Emptied once written, so a second call does not repeat the warnings.
    keptNotes().clear();
}

}  // namespace nimb::startup
