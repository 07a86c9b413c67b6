// Times one thumbnail of a picture, in process: one warm-up call, then `runs` calls;
// prints each call's milliseconds on a line of its own. "ours" is the server's own code
// (file checks, header and pixel cap, thumbnail, JPEG bytes); "libvips" is libvips'
// thumbnail and JPEG encoder alone, with the same settings, as the yardstick.
#include "base/prelude.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <glib.h>
#include <vips/vips8>

#include "imagepreview/thumbnail.hpp"

namespace {

bool ours(const std::string& picture) {
    using nimb::imagepreview::PreviewFormat;
    return nimb::imagepreview::encodeThumbnail(picture, PreviewFormat::jpeg, 30, 30).has_value();
}

bool libvipsAlone(const std::string& picture) {
    using vips::VImage;
    const VImage thumbnail = VImage::thumbnail(
        picture.c_str(), 30, VImage::option()->set("height", 30)->set("size", VIPS_SIZE_FORCE));
    void* buffer = nullptr;
    std::size_t size = 0;
    thumbnail.write_to_buffer(".jpg", &buffer, &size,
                              VImage::option()->set("Q", 95)->set("strip", true));
    g_free(buffer);
    return size > 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[3] : "";
    if (mode != "ours" && mode != "libvips") {
        std::fprintf(stderr, "usage: %s PICTURE.jpg RUNS ours|libvips\n", argv[0]);
        return 2;
    }
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_concurrency_set(1);  // as the server runs it
    vips_cache_set_max(0);
    const std::function<bool(const std::string&)> thumbnail = mode == "ours" ? ours : libvipsAlone;
    const std::string picture = argv[1];
    if (!thumbnail(picture)) {
        std::fprintf(stderr, "no thumbnail of %s\n", picture.c_str());
        return 1;
    }
    for (int i = 0, runs = std::atoi(argv[2]); i < runs; ++i) {
        const auto began = std::chrono::steady_clock::now();
        const bool made = thumbnail(picture);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - began;
        if (!made) return 1;
        std::printf("%.2f\n", took.count());
    }
    return 0;
}
