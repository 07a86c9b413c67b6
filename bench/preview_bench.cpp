// Times the server's own thumbnail code on one picture, in process: one warm-up call,
// then `runs` calls; prints each call's milliseconds on a line of its own.
#include "base/prelude.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imagepreview/thumbnail.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PICTURE.jpg RUNS\n", argv[0]);
        return 2;
    }
    const std::string picture = argv[1];
    const int runs = std::atoi(argv[2]);
    using nimb::imagepreview::PreviewFormat;
    if (!nimb::imagepreview::encodeThumbnail(picture, PreviewFormat::jpeg, 30, 30)) {
        std::fprintf(stderr, "no thumbnail of %s\n", picture.c_str());
        return 1;
    }
    for (int i = 0; i < runs; ++i) {
        const auto began = std::chrono::steady_clock::now();
        const auto bytes =
            nimb::imagepreview::encodeThumbnail(picture, PreviewFormat::jpeg, 30, 30);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - began;
        if (!bytes) return 1;
        std::printf("%.2f\n", took.count());
    }
    return 0;
}
