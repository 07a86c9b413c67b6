#include "imagepreview/thumbnail.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips8>

// After vips8, which brings the types it uses.
#include <vips/vector.h>

#include "base/unique_fd.hpp"
#include "imagepreview/decode_budget.hpp"

namespace nimb::imagepreview {

namespace {

using vips::VImage;

void ignoreLogRecord(const char*, GLogLevelFlags, const char*, void*) {}

bool vipsReady() {
    static const bool ready = [] {
        if (VIPS_INIT("nimb") != 0) return false;
        // The callers bound how many pictures are decoded at once; one thread each.
        vips_concurrency_set(1);
        // Nothing kept between pictures: memory is bounded by the pictures under way.
        vips_cache_set_max(0);
        // liborc's run-time code generation races when pictures are resized on several
        // threads at once (a crash in its code-memory allocator was seen here under load),
        // so libvips uses its plain C loops.
        vips_vector_set_enabled(FALSE);
        // Damaged pictures are the callers' business, not the console's.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, ignoreLogRecord, nullptr);
        return true;
    }();
    return ready;
}

// The decoder of each of the five formats. ImageMagick's loader reads many more, so it
// is used only for BMP, recognised by its signature.
std::optional<Decoder> decoderOf(const std::string& path, int fd) {
    const char* loader = vips_foreign_find_load(path.c_str());
    if (loader == nullptr) return std::nullopt;
    const std::string_view nickname = vips_nickname_find(g_type_from_name(loader));
    if (nickname == "jpegload") return Decoder::jpeg;
    if (nickname == "pngload") return Decoder::png;
    if (nickname == "gifload") return Decoder::gif;
    if (nickname == "tiffload") return Decoder::tiff;
    std::array<char, 2> signature{};
    if (nickname == "magickload" && ::pread(fd, signature.data(), 2, 0) == 2 &&
        signature[0] == 'B' && signature[1] == 'M')
        return Decoder::bmp;
    return std::nullopt;
}

PictureHeader headerOf(const VImage& image, Decoder decoder) {
    PictureHeader header;
    header.decoder = decoder;
    header.width = static_cast<std::uint64_t>(image.width());
    header.height = static_cast<std::uint64_t>(image.height());
    header.bands = static_cast<std::uint64_t>(image.bands());
    header.bytesPerSample = vips_format_sizeof(image.format());
    header.progressive = decoder == Decoder::jpeg && image.get_typeof("jpeg-multiscan") != 0 &&
                         image.get_int("jpeg-multiscan") != 0;
    return header;
}

std::string_view suffixOf(PreviewFormat format) {
    switch (format) {
        case PreviewFormat::jpeg:
            return ".jpg";
        case PreviewFormat::png:
            return ".png";
        case PreviewFormat::gif:
            return ".gif";
        case PreviewFormat::tiff:
            return ".tif";
        case PreviewFormat::bmp:
            return ".bmp";
        case PreviewFormat::none:
            break;
    }
    return {};
}

vips::VOption* saveOptions(PreviewFormat format) {
    // The picture's metadata (camera, place) would only make the preview larger.
    vips::VOption* options = VImage::option()->set("strip", true);
    if (format == PreviewFormat::jpeg) options->set("Q", 95);
    if (format == PreviewFormat::tiff)
        options->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
            ->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL);
    return options;
}

std::optional<std::string> encode(const std::string& path, Decoder decoder, PreviewFormat format,
                                  int width, int height) {
    const PictureHeader header =
        headerOf(VImage::new_from_file(path.c_str(),
                                       VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)),
                 decoder);
    const std::uint64_t pixels = header.width * header.height;
    if (pixels == 0 || pixels > maxPicturePixels) return std::nullopt;
    // Waits while other decodes hold the memory this one needs.
    const auto share = decodeBudget().reserve(estimateDecodeBytes(header, width, height));
    if (!share) return std::nullopt;

    // A truncated picture (one still being uploaded, say) fails rather than leaving a
    // preview with grey rows that would be kept.
    const VImage thumbnail = VImage::thumbnail(path.c_str(), width,
                                               VImage::option()
                                                   ->set("height", height)
                                                   ->set("size", VIPS_SIZE_FORCE)
                                                   ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    void* buffer = nullptr;
    std::size_t size = 0;
    thumbnail.write_to_buffer(std::string(suffixOf(format)).c_str(), &buffer, &size,
                              saveOptions(format));
    const std::unique_ptr<void, decltype(&g_free)> owned(buffer, g_free);
    return std::string(static_cast<const char*>(buffer), size);
}

}  // namespace

std::optional<std::string> encodeThumbnail(const std::string& path, PreviewFormat format, int width,
                                           int height) {
    if (format == PreviewFormat::none || width <= 0 || height <= 0 || !vipsReady())
        return std::nullopt;
    // O_NONBLOCK: a FIFO under a picture's name must not hold the thread.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // The decoders read the file we opened and checked, whatever the name leads to by then;
    // and a name of digits carries no "[options]" for libvips to parse.
    const std::string opened = "/proc/self/fd/" + std::to_string(file.get());
    try {
        const std::optional<Decoder> decoder = decoderOf(opened, file.get());
        if (!decoder) {
            vips_error_clear();
            return std::nullopt;
        }
        return encode(opened, *decoder, format, width, height);
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

}  // namespace nimb::imagepreview
