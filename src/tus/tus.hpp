#pragma once
#include "base/prelude.hpp"

#include <memory>
#include <string>

#include "net/handler.hpp"
#include "share/share.hpp"
#include "tus/store.hpp"

// Resumable uploads: the tus 1.0.0 protocol (core, creation, creation-with-upload,
// termination, expiration, checksum) under one route, "/tus/*id".
namespace nimb::tus {

inline constexpr const char* routePattern = "/tus/*id";
inline constexpr const char* methods[] = {"OPTIONS", "POST", "HEAD", "PATCH", "DELETE"};

// The store in the state folder the settings name, loaded. Without one, `problem` says
// why: a folder that cannot be made private turns resumable uploads off; one inside the
// share (where every surface would show partial data) must stop the start.
struct OpenedStore {
    std::unique_ptr<UploadStore> store;
    std::string problem;
    bool insideShare = false;
};
OpenedStore openStore(const share::Share& share);

// The route's handler; without a store every request answers 503.
net::Handler makeTusHandler(const share::Share& share, UploadStore* store);

// Removes expired uploads on the blocking pool; cheap to call every second.
void sweepExpired(UploadStore& store);

}  // namespace nimb::tus
