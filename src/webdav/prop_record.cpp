/*
 * Packs a file's WebDAV properties and optional checksums into a byte string and reads them back.
 * The layout is a version byte, a flag byte, the checksums if flagged, then a count and that many
 * namespace, name and value texts. encodeRecord and decodeRecord must keep the same order, as no
 * field is labelled. Reader remembers the first failure, so decoding can read on and check once at
 * the end.
 */
#include "webdav/prop_record.hpp"

namespace nimb::webdav {

namespace {

// A version byte leads, so that a later layout can tell old records apart.
constexpr char recordVersion = 1;

void putNumber(std::string& out, std::uint64_t value) {
    // Lowest byte first on every machine: 258 is stored as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void putText(std::string& out, std::string_view text) {
    // The length goes first, so a text may hold any byte; "ab" takes ten bytes.
    putNumber(out, text.size());
    out += text;
}

// Reads from the front of `bytes`, failing for good once anything is short.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return bytes_.empty(); }

    std::uint64_t number() {
        if (bytes_.size() < 8) return fail<std::uint64_t>();
        std::uint64_t value = 0;
        // The unsigned step matters: a negative char would be widened with ones and spoil the
        // higher bytes.
        for (int i = 0; i < 8; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
        bytes_.remove_prefix(8);
        return value;
    }
    std::string text() {
        const std::uint64_t size = number();
        // Compared with what is left before anything is copied, so a damaged length cannot cause a
        // large allocation.
        if (!ok_ || size > bytes_.size()) return fail<std::string>();
        std::string value(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return value;
    }
    char byte() {
        if (bytes_.empty()) return fail<char>();
        const char value = bytes_.front();
        bytes_.remove_prefix(1);
        return value;
    }

  private:
    template <class T>
    T fail() {
        ok_ = false;
        // Emptying the view makes each later read fail too. It also makes atEnd() true, so atEnd()
        // alone does not prove success.
        bytes_ = {};
        return T();
    }

    std::string_view bytes_;
    bool ok_ = true;
};

}  // namespace

std::string encodeRecord(const PropertyRecord& record) {
    std::string out;
    out.push_back(recordVersion);
    out.push_back(record.checksums ? 1 : 0);
    if (record.checksums) {
        const Checksums& sums = *record.checksums;
        putText(out, sums.sha1);
        putText(out, sums.md5);
        putNumber(out, sums.stamp.size);
        // A time before 1970 survives the trip: -1 is stored as the largest 64-bit value and cast
        // back to -1.
        putNumber(out, static_cast<std::uint64_t>(sums.stamp.modSeconds));
        putNumber(out, static_cast<std::uint64_t>(sums.stamp.modNanos));
    }
    putNumber(out, record.dead.size());
    for (const auto& [name, value] : record.dead) {
        putText(out, name.ns);
        putText(out, name.name);
        putText(out, value);
    }
    return out;
}

std::optional<PropertyRecord> decodeRecord(std::string_view bytes) {
    Reader in(bytes);
    // Empty input is refused here as well, since byte() then gives 0.
    if (in.byte() != recordVersion) return std::nullopt;
    PropertyRecord record;
    const char hasChecksums = in.byte();
    if (hasChecksums == 1) {
        Checksums sums;
        sums.sha1 = in.text();
        sums.md5 = in.text();
        sums.stamp.size = in.number();
        sums.stamp.modSeconds = static_cast<std::int64_t>(in.number());
        sums.stamp.modNanos = static_cast<std::int64_t>(in.number());
        record.checksums = std::move(sums);
    } else if (hasChecksums != 0) {
        return std::nullopt;
    }
    const std::uint64_t count = in.number();
    // Testing ok() ends the loop at the first short read, however large a damaged count is.
    for (std::uint64_t i = 0; in.ok() && i < count; ++i) {
        PropName name;
        name.ns = in.text();
        name.name = in.text();
        std::string value = in.text();
        if (in.ok()) record.dead[std::move(name)] = std::move(value);
    }
    // Leftover bytes also make a record invalid; it is taken whole or not at all.
    if (!in.ok() || !in.atEnd()) return std::nullopt;
    return record;
}

std::string checksumsValue(const Checksums& checksums) {
    std::string value = "<oc:checksum xmlns:oc=\"" + checksumsProperty.ns + "\">SHA1:";
    value += checksums.sha1;
    // The MD5 part, with its leading space, is left out when there is none.
    if (!checksums.md5.empty()) value += " MD5:" + checksums.md5;
    value += "</oc:checksum>";
    return value;
}

}  // namespace nimb::webdav
