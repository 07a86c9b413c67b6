#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimb::tus {

// What the state folder keeps of one upload beside its data, enough to go on after a
// restart.
struct UploadRecord {
    std::string owner;   // whose it is: see ownerOf
    std::string user;    // the account, "" for the guest: its masks are tested at completion
    std::string folder;  // the cleaned client path of the folder it lands in
    std::string name;    // the file's name there
    std::uint64_t length = 0;
    std::uint64_t offset = 0;     // bytes received and synced to disk
    std::int64_t expiresMs = 0;   // Unix time in milliseconds after which it is removed

    friend bool operator==(const UploadRecord&, const UploadRecord&) = default;
};

// An account owns its uploads wherever it calls from; the guest's belong to its address.
std::string ownerOf(std::string_view user, std::string_view remoteIP);

// One "key=value" line per field, values percent-encoded, so that any name survives.
std::string toText(const UploadRecord& record);
// nullopt when a field is missing, unknown, repeated or malformed, or the offset is past
// the length.
std::optional<UploadRecord> fromText(std::string_view text);

}  // namespace nimb::tus
