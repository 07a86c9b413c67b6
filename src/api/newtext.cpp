/*
 * Stores text sent by a client as a new file in a folder of the share, under the given title or a
 * name made from the local time. Input and link rule are checked first, then one job on the
 * blocking pool opens the folder, writes a temporary file and gives it its final name. The
 * operation is logged only after the 201 is sent.
 */
#include "api/newtext.hpp"

#include <fmt/format.h>

#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "base/operation_log.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "forms/forms.hpp"
#include "fs/temp_file.hpp"
#include "net/pool.hpp"

namespace nimb::api {

std::string generatedTextName(std::time_t now) {
    struct tm local {};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 come out as "202403". The name is
    // exact to the second: two untitled texts in one second get the same name, and the later
    // commit fails.
    return fmt::format("text-{:04}{:02}{:02}-{:02}{:02}{:02}.txt", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

net::Task<void> newtext(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const std::string title = co_await forms::formValue(request, "title");
    std::string text = co_await forms::formValue(request, "text");
    const std::string clean = co_await access::clientPathField(request, "filepath");
    const std::string name = title.empty() ? generatedTextName(std::time(nullptr)) : title;
    const auto folder = share.diskPath(clean);
    // The name must be plain because it is joined to the folder as it stands; a title holding "/"
    // would point elsewhere.
    if (text.empty() || !access::isPlainName(name) || !folder) {
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }
    if (share.changeLeadsOut(clean)) {
        co_await access::responseError(writer, request, 403, "has no privilege");
        co_return;
    }
    // Serves the error message only; the job reaches the file through the folder it opens.
    const std::string path = (folder->ends_with('/') ? *folder : *folder + "/") + name;
    // Written unseen, then named without replacing anything: no reader ever finds half a
    // text, and a failed write leaves no file behind. Up to the form's cap of text: off the
    // I/O thread, the job owning what it writes.
    auto store = [&share, clean, name, text = std::move(text)] {
        // Each step runs only while no error is set, so the first failure is the one returned. The
        // temporary file is created and committed through the same open folder, which keeps both
        // names in one directory.
        UniqueFd folder;
        std::error_code ec = share.openFolderForChange(clean, folder);
        fs::TempFile file;
        if (!ec) file = fs::TempFile::create(folder.get(), ec);
        if (!ec) ec = file.write(text);
        if (!ec) ec = file.commit(folder.get(), name);
        return ec;
    };
    const std::error_code ec = co_await net::blocking(std::move(store));
    if (ec) {
        NIMB_LOG_ERROR("create text file '{}' fail: {}", path, ec.message());
        co_await access::responseError(writer, request, 500, "internal server error");
        co_return;
    }
    co_await writer.send(201, {});
    const std::string address = access::clientIP(request);
    log::operation({.address = address,
                    .user = request.user(),
                    .action = "newtext",
                    .path = name,
                    .status = 201},
                   "{} - user({}) create a text file:'{}'", address, request.user(), name);
}

}  // namespace nimb::api
