/*
 * Derives preview names and formats from text alone, without opening the picture. The digest
 * covers the whole path, so equal file names in different folders get different previews, while a
 * picture changed in place keeps its preview's name.
 */
#include "imagepreview/preview_name.hpp"

#include <array>

#include <openssl/evp.h>

#include "base/textops.hpp"

namespace nimb::imagepreview {

std::string_view extensionOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // Cutting at the slash first keeps a dot in a directory's name out: "a.d/readme" has no
    // extension. A backslash is an ordinary character here.
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

std::string PreviewFilename(std::string_view picturePath) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(picturePath.data(), picturePath.size(), digest.data(), &length, EVP_md5(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name(previewNamePrefix);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0x4f becomes "4f"; MD5's 16 bytes give 32 digits.
        name.push_back(hex[digest[i] >> 4]);
        name.push_back(hex[digest[i] & 15]);
    }
    name.append(extensionOf(picturePath));
    return name;
}

bool isPreviewName(std::string_view name) {
    return name.size() > 16 && name.starts_with(previewNamePrefix);
}

PreviewFormat previewFormatOf(std::string_view extension) {
    const std::string lower = lowerAscii(extension);
    if (lower == ".jpg" || lower == ".jpeg") return PreviewFormat::jpeg;
    if (lower == ".png") return PreviewFormat::png;
    if (lower == ".gif") return PreviewFormat::gif;
    if (lower == ".tif" || lower == ".tiff") return PreviewFormat::tiff;
    if (lower == ".bmp") return PreviewFormat::bmp;
    return PreviewFormat::none;
}

}  // namespace nimb::imagepreview
