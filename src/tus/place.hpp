#pragma once
#include "base/prelude.hpp"

#include "share/share.hpp"
#include "tus/store.hpp"

namespace nimb::tus {

// Gives a complete upload its name in the share, in one step that never replaces an
// existing name, and removes it from the store. Blocks (a copy when the state folder lies
// on another file system). Answers 0 when done, else the HTTP status that says why not
// (403 the caller may not write there now, 409 the name is taken, ...); the upload is
// then kept as it is.
unsigned placeInShare(const share::Share& share, UploadStore& store, UploadStore::Lease& lease);

}  // namespace nimb::tus
