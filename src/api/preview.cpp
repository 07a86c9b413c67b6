#include "api/preview.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/system/system_error.hpp>

#include "access/method_rights.hpp"
#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "async/once_event.hpp"
#include "base/defs.hpp"
#include "files/mime.hpp"
#include "forms/forms.hpp"
#include "imagepreview/imagepreview.hpp"
#include "net/pool.hpp"
#include "metrics/counters.hpp"

namespace nimb::api {

namespace {

constexpr int previewSide = 30;

// Pictures whose previews are being made, so that requests for one wait for its one
// decode instead of starting more.
class PreviewsUnderWay {
  public:
    // The event of the decode under way for the picture, and whether the caller is to
    // make the preview itself (then it must call finished).
    std::pair<std::shared_ptr<async::OnceEvent>, bool> join(const std::string& picturePath) {
        std::lock_guard lock(mutex_);
        auto [entry, added] = events_.try_emplace(picturePath);
        if (added) entry->second = std::make_shared<async::OnceEvent>();
        return {entry->second, added};
    }
    void finished(const std::string& picturePath) {
        std::shared_ptr<async::OnceEvent> event;
        {
            std::lock_guard lock(mutex_);
            auto entry = events_.find(picturePath);
            if (entry == events_.end()) return;
            event = std::move(entry->second);
            events_.erase(entry);
        }
        event->set();
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<async::OnceEvent>> events_;
};

PreviewsUnderWay& previewsUnderWay() {
    static PreviewsUnderWay underWay;
    return underWay;
}

// Ends the maker's turn on every way out, so that no waiter is left waiting.
struct FinishedOnExit {
    std::string picturePath;
    ~FinishedOnExit() { previewsUnderWay().finished(picturePath); }
};

// The preview's path once it has been made (or tried), decoding on the preview pool.
net::Task<std::string> madePreview(std::string picturePath) {
    auto [event, mine] = previewsUnderWay().join(picturePath);
    if (!mine) {
        co_await event->wait();
        co_return imagepreview::previewPathFor(picturePath);
    }
    const FinishedOnExit finished{picturePath};
    auto make = [picturePath] {
        return imagepreview::GetPreviewImage(picturePath, previewSide, previewSide);
    };
    co_return co_await net::runOn(net::previewPool(), std::move(make));
}

// The preview's bytes, or empty for every kind of failure.
net::Task<std::string> previewBytes(const share::Share& share, net::Request& request) {
    const std::string file = access::cleanClientPath(co_await forms::formValue(request, "file"));
    access::Caller caller = access::whoami(request, settings().tokenKey);
    if (caller.invalidToken) co_return std::string();
    request.setUser(std::move(caller.user));
    if (!access::grants(share.maskOf(request.user(), file), access::Right::read))
        co_return std::string();
    const std::optional<std::string> picturePath = share.diskPath(file);
    if (!picturePath || share.changeLeadsOut(file)) co_return std::string();

    std::string bytes;
    // A stored preview is read here: only making one goes to the pool.
    if (imagepreview::readPreviewFile(imagepreview::previewPathFor(*picturePath), bytes))
        co_return bytes;
    try {
        const std::string previewPath = co_await madePreview(*picturePath);
        if (imagepreview::readPreviewFile(previewPath, bytes)) co_return bytes;
    } catch (const boost::system::system_error&) {
        // The server is stopping.
    }
    co_return std::string();
}

}  // namespace

net::Task<void> previewHandler(const share::Share& share, net::ResponseWriter& writer, net::Request& request,
                               const net::Params&) {
    const metrics::InProgress working(metrics::Work::preview);
    const std::string bytes = co_await previewBytes(share, request);
    // The type is the one the bytes show, whatever the picture's name says.
    if (!bytes.empty()) writer.setHeader("Content-Type", files::sniffContentType(bytes));
    co_await writer.send(200, bytes);
}

}  // namespace nimb::api
