/*
 * Checks the text formats around tus uploads: the metadata header, its base64 values, the checksum
 * header and the saved upload record. The parsers return an optional, and malformed input has to
 * give an empty one rather than a partial result. Records are also written with toText and read
 * back, and the broken record texts are made by altering a good one.
 */
#include <gtest/gtest.h>

#include "tus/metadata.hpp"
#include "tus/record.hpp"

namespace nimb::tus {
namespace {

// Pairs are split at commas, and a blank after a comma is allowed. A key standing alone maps to an
// empty value, and an empty header gives an empty map rather than a failure.
TEST(Metadata, ParsesPairsAndKeysWithoutValues) {
    const auto parsed = parseMetadata("filename d29ybGRfZG9taW5hdGlvbl9wbGFuLnBkZg==,is_confidential, folder Lw==");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->at("filename"), "world_domination_plan.pdf");
    EXPECT_EQ(parsed->at("is_confidential"), "");
    EXPECT_EQ(parsed->at("folder"), "/");
    EXPECT_TRUE(parseMetadata("")->empty());
}

TEST(Metadata, RefusesWhatDoesNotDecode) {
    // One bad pair refuses the whole header. Besides broken base64, such as "YQ" without its
    // padding, that covers empty pairs, a repeated key and a third word after the value.
    for (const char* header : {"filename a", "filename YQ", "filename YQ=a", "filename Y===",
                               ",", "filename YQ==,filename Yg==", "k YQ==,,", "k YQ== x"}) {
        EXPECT_FALSE(parseMetadata(header)) << header;
    }
}

TEST(Base64, DecodesEveryPaddingAndKeepsAnyByte) {
    EXPECT_EQ(base64Decode("YWJj"), "abc");
    EXPECT_EQ(base64Decode("YWI="), "ab");
    EXPECT_EQ(base64Decode("YQ=="), "a");
    // The length is given because the expected bytes are 00 FF 00, and a plain literal would end
    // at the first of them.
    EXPECT_EQ(base64Decode("AP8A"), std::string("\0\xff\0", 3));
    EXPECT_FALSE(base64Decode("YQ=a"));
    EXPECT_FALSE(base64Decode("Y-_a"));
}

TEST(Checksum, ParsesTheTwoAlgorithmsWithTheirLengths) {
    const std::string sha1Of20 = "sha1 " + std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    const auto sha1 = parseChecksum(sha1Of20);
    ASSERT_TRUE(sha1);
    EXPECT_EQ(sha1->algorithm, Algorithm::sha1);
    EXPECT_EQ(sha1->digest, std::string(20, '\0'));
    // 44 characters with one padding sign decode to 33 - 1 = 32 bytes, the length of a SHA-256
    // digest. The bad list pairs "sha256" with a 20-byte digest, which must be refused, and shows
    // that algorithm names are case-sensitive.
    const auto sha256 = parseChecksum("sha256 " + std::string(43, 'A') + "=");
    ASSERT_TRUE(sha256);
    EXPECT_EQ(sha256->digest.size(), 32u);
    for (const char* bad : {"sha1", "md5 AAAAAAAAAAAAAAAAAAAAAA==",
                                  "sha256 AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "SHA1 AAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                                  "sha1 not base64"}) {
        EXPECT_FALSE(parseChecksum(bad)) << bad;
    }
}

TEST(Record, RoundTripsAnyName) {
    // The name holds a newline, "=", "%" and a NUL, which would break a text of key=value lines if
    // written as they are. The length, 2^40, does not fit in 32 bits.
    const UploadRecord record{"account:雪", "雪", "/docs/a b", std::string("n\n=%\0x", 6),
                              1ull << 40, 12345, 1797663731616};
    EXPECT_EQ(fromText(toText(record)), record);
}

TEST(Record, RefusesBrokenText) {
    const UploadRecord record{"guest@127.0.0.1", "", "/", "a", 10, 4, 1};
    const std::string text = toText(record);
    std::string pastLength = text;
    // Moves the offset to 11 in an upload of length 10. If toText stopped writing "offset=4", find
    // would miss and replace would throw, so the case cannot quietly test unchanged text.
    pastLength.replace(pastLength.find("offset=4"), 8, "offset=11");
    std::string unknown = text + "extra=1\n";
    std::string repeated = text + "name=b\n";
    // The first entry lacks only the last byte, so a text cut off at its very end is refused too.
    // Two others drop the first line or keep nothing but a first line.
    for (const std::string& bad : {text.substr(0, text.size() - 1), pastLength, unknown,
                                   repeated, text.substr(text.find('\n') + 1),
                                   std::string("nimb-upload 1\n")}) {
        EXPECT_FALSE(fromText(bad)) << bad;
    }
}

TEST(Record, OwnersOfAccountsAndGuestsNeverMeet) {
    EXPECT_EQ(ownerOf("", "10.0.0.2"), "guest@10.0.0.2");
    // An account may carry a name that looks just like a guest's owner string, and it must still
    // not own that guest's uploads.
    EXPECT_NE(ownerOf("guest@10.0.0.2", "10.0.0.2"), ownerOf("", "10.0.0.2"));
}

}  // namespace
}  // namespace nimb::tus
