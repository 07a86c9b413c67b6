/*
 * Opens the upload store from the settings and starts its regular sweep. openStore resolves and
 * checks the folder before it builds and loads the store, and on failure returns a problem text
 * with no store.
 */
#include "tus/tus.hpp"

#include <boost/asio/post.hpp>

#include "base/defs.hpp"
#include "net/pool.hpp"
#include "tus/state_folder.hpp"

namespace nimb::tus {

namespace {

// For tests, NIMB_UPLOAD_HOUR_MS makes each hour of upload.expire last that many milliseconds.
std::chrono::milliseconds hourLength() {
    // Unset, zero, negative or non-numeric text gives a real hour, as atoll returns 0 when it
    // finds no number.
    const char* text = std::getenv("NIMB_UPLOAD_HOUR_MS");
    long long millis = text == nullptr ? 0 : std::atoll(text);
    return millis > 0 ? std::chrono::milliseconds(millis) : std::chrono::hours(1);
}

}  // namespace

OpenedStore openStore(const share::Share& share) {
    OpenedStore opened;
    const std::string path = stateFolderPath(settings().uploadState);
    std::error_code ec;
    UniqueFd folder = openUploadsFolder(path, ec);
    if (ec) {
        opened.problem = "the upload state folder '" + path + "' cannot be used (" +
                         ec.message() + "): resumable uploads are off";
        return opened;
    }
    // Checked before the store exists, because load deletes files it does not know.
    if (liesWithin(folder.get(), share.rootFd())) {
        opened.problem = "the upload state folder '" + path +
                         "' lies inside the shared folder; set upload.state to a folder outside it";
        opened.insideShare = true;
        return opened;
    }
    UploadStore::Limits limits;
    limits.openPerOwner = settings().uploadOpen;
    limits.lifetime = hourLength() * static_cast<long long>(settings().uploadExpireHours);
    limits.syncEvery = hourLength() / 360;  // 10 s
    opened.store = std::make_unique<UploadStore>(std::move(folder), limits);
    opened.store->load();
    return opened;
}

// The check reads memory only, so the pool gets work just when something expired. The store is
// captured by reference and must outlive the posted sweep.
void sweepExpired(UploadStore& store) {
    if (!store.hasExpired()) return;
    boost::asio::post(net::blockingPool(), [&store] { store.sweepExpired(); });
}

}  // namespace nimb::tus
