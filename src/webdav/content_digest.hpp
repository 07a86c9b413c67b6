#pragma once
#include "base/prelude.hpp"

#include <memory>
#include <span>
#include <string>

#include "webdav/prop_record.hpp"

// The checksums of a body, taken piece by piece as it passes on its way to the disk, so
// that the content is never read twice.
namespace nimb::webdav {

class ContentDigest {
  public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    // The two sums may be taken on two threads at once, each in order.
    enum class Kind { sha1, md5 };
    static constexpr Kind kinds[] = {Kind::sha1, Kind::md5};

    void add(Kind kind, std::span<const char> piece);
    // SHA-1 and MD5 of everything added; the digest is spent afterwards.
    Checksums finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nimb::webdav
