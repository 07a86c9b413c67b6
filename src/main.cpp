#include "base/prelude.hpp"

#include <cstdio>
#include <iostream>

#include "access/signing_key.hpp"
#include "base/defs.hpp"
#include "base/log.hpp"
#include "front/serve.hpp"
#include "startup/banner.hpp"
#include "startup/cli.hpp"
#include "startup/limits.hpp"

int main(int argc, char** argv) {
    nimb::startup::raiseOpenFileLimit();
    nimb::startup::parseCLI(argc, argv);
    // Logging is configured here, from the final settings. Until then the console logger
    // is made now, so that nothing is created lazily while serving (when descriptors or
    // memory may be short).
    nimb::log::logger();

    nimb::settings().tokenKey = nimb::access::prepareSigningKey(nimb::settings().tokenKey);
    if (nimb::settings().tokenKey.empty()) {
        std::fputs("app initialize fail:no randomness for the token key\n", stderr);
        return 1;
    }

    nimb::startup::printBanner(std::cout);
    std::cout.flush();

    // The version check and, when previews are on, the preview generator start here.
    int status = nimb::front::serve();
    nimb::log::flush();
    return status;
}
