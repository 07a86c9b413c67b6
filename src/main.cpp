/*
 * Brings the server process up in a fixed order, then blocks in the serve call until it ends and
 * passes its result on as the exit status. The command line comes first and the logger next; the
 * token key and the preview generator then read the shared settings. A logger or key that cannot
 * be prepared ends the start with status 1.
 */
#include "base/prelude.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "access/signing_key.hpp"
#include "base/defs.hpp"
#include "base/log.hpp"
#include "front/serve.hpp"
#include "preview/generator.hpp"
#include "startup/banner.hpp"
#include "startup/cfg.hpp"
#include "startup/cli.hpp"
#include "startup/limits.hpp"
#include "startup/logsetup.hpp"
#include "startup/reload.hpp"
#include "startup/service_manager.hpp"
#include "version/version_check.hpp"

int main(int argc, char** argv) {
    nimb::startup::raiseOpenFileLimit();
    nimb::startup::parseCLI(argc, argv);

    std::string reason;
    if (!nimb::startup::installLogger(nimb::startup::makeLogConfig(), reason)) {
        std::fprintf(stderr, "app initialize fail:%s\n", reason.c_str());
        return 1;
    }
    nimb::startup::logConfigurationNotes();

    // The prepared key is written back to the settings; an empty result stops the start.
    nimb::settings().tokenKey = nimb::access::prepareSigningKey(nimb::settings().tokenKey);
    if (nimb::settings().tokenKey.empty()) {
        std::fputs("app initialize fail:no randomness for the token key\n", stderr);
        return 1;
    }

    nimb::startup::noteWebdavSites();
    nimb::startup::printBanner(std::cout);
    std::cout.flush();

    nimb::version::VersionCheck versionCheck;
    std::optional<nimb::preview::PreviewGeneratorDeamon> previewGenerator;
    if (nimb::settings().imagePreview) previewGenerator.emplace(std::vector{nimb::settings().path});
    nimb::front::ServeHooks hooks;
    hooks.onReady = nimb::startup::notifyReady;
    hooks.onStopping = nimb::startup::notifyStopping;
    // Readiness is announced again even when the reload fails, so the service manager is not left
    // waiting on a reload.
    hooks.onReload = [] {
        nimb::startup::notifyReloading();
        if (nimb::startup::reloadConfiguration()) nimb::front::putReloadedSettingsInForce();
        nimb::startup::notifyReady();
    };
    // Pinged only while the I/O threads keep their once-a-second housekeeping.
    const nimb::startup::ServiceWatchdog watchdog(
        [](std::chrono::steady_clock::duration allowed) {
            // Three seconds is the floor: an allowance of 1 s is raised to 3 s, one of 10 s stays.
            return nimb::front::sinceHousekeeping() < std::max<std::chrono::steady_clock::duration>(
                                                          allowed, std::chrono::seconds(3));
        });
    int status = nimb::front::serve(hooks);
    // Destroyed before the flush, so that log lines written up to its end are covered.
    previewGenerator.reset();
    nimb::log::flush();
    return status;
}
