#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>

#include "net/http.hpp"
#include "tus/metadata.hpp"
#include "tus/store.hpp"

namespace nimb::tus {

// How one request body went into an upload's data.
struct Received {
    std::uint64_t offset = 0;  // the received offset afterwards
    bool overLength = false;   // the body ran past the upload's length: nothing kept
    bool mismatch = false;     // the checksum did not match: nothing kept
    std::error_code diskError;
    std::exception_ptr cut;  // the body broke off: to rethrow once the answer is settled
};

// Appends the request body to the upload held by `lease`, from its received offset. Written
// bytes are noted in the store on the way, every so many bytes, and at the end, a body cut
// short included. With a checksum the body counts as a whole: kept only when complete and
// matching, and otherwise cut back to where it began.
net::Task<Received> receiveBody(net::Request& request, UploadStore& store,
                                UploadStore::Lease& lease, std::optional<Checksum> checksum);

}  // namespace nimb::tus
