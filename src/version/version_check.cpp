/*
 * Compares version texts and keeps the latest published version up to date in the background.
 * VersionCheck runs checkForever on an event loop with a thread of its own; each pass gets the
 * answer through fetchLatestVersion and hands it to setLatestVersion. getLatestVerFromServer makes
 * the same request once, on the calling thread, and blocks until it has ended.
 */
#include "version/version_check.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/defs.hpp"
#include "version/http_client.hpp"

namespace nimb::version {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr const char* builtInServer = "http://nimb.example";
constexpr const char* versionPath = "/zelk/api/curver";
constexpr auto firstCheckDelay = 3s;
constexpr auto checkInterval = 8h;
// A server that never answers must not hold the task for good.
constexpr auto requestDeadline = 60s;

struct Version {
    long long major = 0;
    long long minor = 0;
    auto operator<=>(const Version&) const = default;
};

// from_chars takes no leading plus, so one is removed first. The number must fill the whole text:
// "12a" stops before the end and gives 0, as do an empty text and a number too large for long
// long.
long long numberOr0(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

Version readVersion(std::string_view text) {
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return {numberOr0(text), 0};
    std::string_view minor = text.substr(dot + 1);
    // A second dot voids the whole text: "1.2.3" reads as 0.0, not as 1.2.
    if (minor.find('.') != std::string_view::npos) return {};
    return {numberOr0(text.substr(0, dot)), numberOr0(minor)};
}

net::Task<std::string> fetchLatestVersion() {
    auto server = version::parseServerAddress(versionServer());
    if (!server) co_return std::string();
    auto body = co_await version::httpGetBody(*server, versionPath, requestDeadline);
    co_return body.value_or(std::string());
}

net::Task<void> checkForever() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(firstCheckDelay);
        co_await timer.async_wait(asio::use_awaitable);
        std::string latest = co_await fetchLatestVersion();
        setLatestVersion(std::move(latest));
        timer.expires_after(checkInterval);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

int compareVer(std::string_view left, std::string_view right) {
    const auto order = readVersion(left) <=> readVersion(right);
    return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

std::string versionServer() {
    const char* configured = std::getenv("NIMB_VERSION_SERVER");
    return configured != nullptr && *configured != '\0' ? configured : builtInServer;
}

std::string getLatestVerFromServer() {
    asio::io_context io;
    std::string latest;
    // The lambda must stay a named local: the running coroutine reaches its capture through this
    // object, and run() returns only once the coroutine has ended.
    auto fetch = [&latest]() -> net::Task<void> { latest = co_await fetchLatestVersion(); };
    asio::co_spawn(io, fetch(), asio::detached);
    io.run();
    return latest;
}

struct VersionCheck::State {
    asio::io_context io;
    std::thread thread;
};

VersionCheck::VersionCheck() : state_(std::make_unique<State>()) {
    asio::co_spawn(state_->io, checkForever(), asio::detached);
    // The work is queued before the thread starts, since run() returns at once when it finds none.
    state_->thread = std::thread([state = state_.get()] {
        // A background check ignores its failures: one that escapes the loop (no descriptor
        // left for the event loop's own) ends the check, never the process.
        try {
            state->io.run();
        } catch (const std::exception&) {
        }
    });
}

VersionCheck::~VersionCheck() {
    // stop() ends run() even in the middle of the 8 hour wait. The join must come before state_ is
    // freed, because the thread holds a bare pointer to it.
    state_->io.stop();
    state_->thread.join();
}

}  // namespace nimb::version
