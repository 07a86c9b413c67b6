#pragma once
#include "base/prelude.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

// How much memory decoding pictures may take, and the share each decode waits for.
namespace nimb::imagepreview {

// The decoders a thumbnail is made with, by how they spend memory.
enum class Decoder { jpeg, png, gif, tiff, bmp };

// What a picture's header says, as far as its decode memory goes.
struct PictureHeader {
    Decoder decoder = Decoder::png;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bands = 0;
    std::uint64_t bytesPerSample = 0;
    bool progressive = false;  // a JPEG of several scans
};

// The memory a decode of the picture into a width x height thumbnail needs at its peak.
// Only JPEG shrinks on load (by 2, 4 or 8, as far as the thumbnail leaves room); every
// other format is counted at its full size, and so is the coefficient image a progressive
// JPEG is assembled in.
std::uint64_t estimateDecodeBytes(const PictureHeader& header, int width, int height);

// Memory shared by the decodes under way. A decode waits for its share in the order the
// shares were asked for; a picture that needs more than all of it is refused.
class DecodeBudget {
  public:
    explicit DecodeBudget(std::uint64_t capacity) : capacity_(capacity) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Held while a decode runs; gives its bytes back when it ends.
    class Share {
      public:
        Share(Share&& other) noexcept;
        Share& operator=(Share&&) = delete;
        ~Share();

      private:
        friend class DecodeBudget;
        Share(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        DecodeBudget* budget_;
        std::uint64_t bytes_;
    };

    // Blocks until `bytes` fit beside the shares held, so only the picture threads may
    // call it, never an I/O thread. nullopt at once when `bytes` exceed the capacity.
    std::optional<Share> reserve(std::uint64_t bytes);

    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t inUse() const;
    std::uint64_t waiting() const;  // callers blocked in reserve

  private:
    void release(std::uint64_t bytes);

    const std::uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t used_ = 0;
    std::uint64_t nextTicket_ = 0;  // handed to each caller of reserve, in turn
    std::uint64_t serving_ = 0;     // the ticket whose turn it is
};

// What every decode of the process shares: the request threads' and the background
// generator's. Well above a 24-megapixel photograph at full size, well below what a
// small LAN server should give to pictures.
inline constexpr std::uint64_t decodeBudgetBytes = 256 * 1024 * 1024;
DecodeBudget& decodeBudget();

}  // namespace nimb::imagepreview
