/*
 * Checks the two ways to find a content type: from the extension in a path and from the first
 * bytes of the content. An empty string from the lookup means that the extension gives no type;
 * the content check, by contrast, has an answer for every head here, falling back to plain text or
 * to a general binary type.
 */
#include "base/prelude.hpp"

#include "files/mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimb::files {
namespace {

using namespace std::string_literals;

TEST(ContentTypeByExtension, LooksUpTheLastSegmentsExtension) {
    // Letter case does not matter, and only what follows the last dot counts, so "/a.tar.gz" is
    // gzip. A dot in a folder name, as in "/dir.d/file", is no extension of the file.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/A/PAGE.HTM", "text/html; charset=utf-8"},
        {"/css/site.css", "text/css; charset=utf-8"},
        {"/js/app.js", "text/javascript; charset=utf-8"},
        {"/notes.txt", "text/plain; charset=utf-8"},
        {"/data.json", "application/json"},
        {"/logo.svg", "image/svg+xml"},
        {"/photo.JPG", "image/jpeg"},
        {"/f.woff2", "font/woff2"},
        {"/clip.mp4", "video/mp4"},
        {"/song.mp3", "audio/mpeg"},
        {"/a.tar.gz", "application/gzip"},
        {"/app.wasm", "application/wasm"},
        {"/doc.pdf", "application/pdf"},
        {"/archive.zip", "application/zip"},
        {"/noext", ""},
        {"/dir.d/file", ""},
        {"/trailing.", ""},
        {"/.bashrc", ""},
        {"/x.unknownext", ""},
        {"/x.superlongextension", ""},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(contentTypeByExtension(path), type);
    }
}

TEST(SniffContentType, RecognisesSignatures) {
    // The s suffix keeps bytes after a NUL; a plain literal would stop there, which does no harm
    // where the signature is already complete, as in "GIF89a". An mp4 head starts with its box
    // length in four bytes, high byte first: 0x18 is 24, exactly the bytes given, while 0x40
    // claims 64 where only 16 follow in all. Among control bytes, tab, form feed and escape still
    // pass as text, but 0x01 makes the content binary unless it comes after the first 512 bytes.
    const std::pair<std::string, const char*> cases[] = {
        {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
        {" \r\n\t<HTML>", "text/html; charset=utf-8"},
        {"<p>hello", "text/html; charset=utf-8"},
        {"<!-- note -->", "text/html; charset=utf-8"},
        {"<abbr>not a listed tag", "text/plain; charset=utf-8"},
        {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"%PDF-1.7\n", "application/pdf"},
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
        {"\xFE\xFF\0a"s, "text/plain; charset=utf-16be"},
        {"GIF89a\1\0", "image/gif"},
        {"\x89PNG\r\n\x1A\n\0\0"s, "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"BM\x36\0\0\0"s, "image/bmp"},
        {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
        {"\0\0\1\0\1\0"s, "image/x-icon"},
        {"ID3\3\0", "audio/mpeg"},
        {"OggS\0\2"s, "application/ogg"},
        {"RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
        {"RIFF\x24\0\0\0AVI LIST"s, "video/avi"},
        {"\0\0\0\x18"
         "ftypmp42\0\0\0\0isommp42"s,
         "video/mp4"},
        {"\0\0\0\x14"
         "ftypisom\0\0\0\0isom"s,
         "application/octet-stream"},  // no mp4 brand
        {"\0\0\0\x40"
         "ftypmp42\0\0\0\0"s,
         "application/octet-stream"},  // box too long
        {"\x1A\x45\xDF\xA3\1", "video/webm"},
        {"wOFF\0\1"s, "font/woff"},
        {"wOF2\0\1"s, "font/woff2"},
        {"OTTO\0\1"s, "font/otf"},
        {"\0\1\0\0\0\x10"s, "font/ttf"},
        {std::string(34, '\1') + "LP", "application/vnd.ms-fontobject"},
        {"PK\3\4\x14\0"s, "application/zip"},
        {"\x1F\x8B\x08\0"s, "application/x-gzip"},
        {"Rar!\x1A\x07\0"s, "application/x-rar-compressed"},
        {"\0asm\1\0\0\0"s, "application/wasm"},
        {"plain words\n", "text/plain; charset=utf-8"},
        {"", "text/plain; charset=utf-8"},
        {"text with a \x01 control byte", "application/octet-stream"},
        {"tab\tform\x0c"
         "escape\x1b ok",
         "text/plain; charset=utf-8"},
        {std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},  // only the head counts
    };
    for (const auto& [head, type] : cases) {
        // PrintToString escapes the unprintable bytes of a head, so the trace stays readable.
        SCOPED_TRACE(::testing::PrintToString(head));
        EXPECT_EQ(sniffContentType(head), type);
    }
}

}  // namespace
}  // namespace nimb::files
