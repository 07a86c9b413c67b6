#include "imagepreview/decode_budget.hpp"

#include <algorithm>
#include <utility>

namespace nimb::imagepreview {

namespace {

// libjpeg scales by 1/2, 1/4 or 1/8 while decoding; the thumbnail asks for a factor that
// leaves at least twice the final size for its own resize.
std::uint64_t jpegShrink(const PictureHeader& header, int width, int height) {
    const double factor = std::min(static_cast<double>(header.width) / width,
                                   static_cast<double>(header.height) / height);
    return factor >= 16 ? 8 : factor >= 8 ? 4 : factor >= 4 ? 2 : 1;
}

std::uint64_t ceilDiv(std::uint64_t value, std::uint64_t by) {
    return (value + by - 1) / by;
}

}  // namespace

std::uint64_t estimateDecodeBytes(const PictureHeader& header, int width, int height) {
    const std::uint64_t pixels = header.width * header.height;
    const std::uint64_t full = pixels * header.bands * header.bytesPerSample;
    switch (header.decoder) {
        case Decoder::jpeg: {
            const std::uint64_t shrink = jpegShrink(header, width, height);
            const std::uint64_t shrunk = ceilDiv(header.width, shrink) *
                                         ceilDiv(header.height, shrink) * header.bands *
                                         header.bytesPerSample;
            // A progressive JPEG keeps every coefficient (two bytes each) until its last scan.
            return shrunk + (header.progressive ? pixels * header.bands * 2 : 0);
        }
        case Decoder::gif:
            return pixels * 4;  // frames are drawn in 8-bit RGBA, whatever the palette
        case Decoder::bmp:
            return pixels * 8 + full;  // ImageMagick's 16-bit RGBA copy, then ours
        case Decoder::png:
        case Decoder::tiff:
            break;
    }
    return full;
}

DecodeBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}

DecodeBudget::Share::~Share() {
    if (budget_ != nullptr) budget_->release(bytes_);
}

std::optional<DecodeBudget::Share> DecodeBudget::reserve(std::uint64_t bytes) {
    if (bytes > capacity_) return std::nullopt;
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    // In turn, so that a big picture is not passed over for ever by small ones.
    changed_.wait(lock, [&] { return serving_ == ticket && used_ + bytes <= capacity_; });
    used_ += bytes;
    ++serving_;
    lock.unlock();
    changed_.notify_all();
    return Share(this, bytes);
}

void DecodeBudget::release(std::uint64_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    changed_.notify_all();
}

std::uint64_t DecodeBudget::inUse() const {
    const std::lock_guard lock(mutex_);
    return used_;
}

std::uint64_t DecodeBudget::waiting() const {
    const std::lock_guard lock(mutex_);
    return nextTicket_ - serving_;
}

DecodeBudget& decodeBudget() {
    static DecodeBudget budget(decodeBudgetBytes);
    return budget;
}

}  // namespace nimb::imagepreview
