#include "base/prelude.hpp"

#include <iostream>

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

    nimb::startup::printBanner(std::cout);
    std::cout.flush();

    // The version check and, when previews are on, the preview generator start here.
    int status = nimb::front::serve();
    nimb::log::flush();
    return status;
}
