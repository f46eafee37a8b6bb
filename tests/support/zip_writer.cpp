#include "tests/support/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/test_support.hpp"

namespace varnolt::test {
namespace {

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string rawDeflate(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(zs.total_out);
    return out;
}

// The fields shared by the local header and the directory entry, from "version needed" on.
std::string commonFields(const ZipEntry& e, const std::string& stored) {
    const auto crc = e.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    std::string common;
    put16(common, 20);  // version needed to extract
    put16(common, e.encrypted ? 1 : 0);
    put16(common, e.method);
    put16(common, 0);     // modification time
    put16(common, 0x21);  // modification date: 1980-01-01
    put32(common, crc);
    put32(common, static_cast<std::uint32_t>(stored.size()));
    put32(common, e.size.value_or(static_cast<std::uint32_t>(e.data.size())));
    put16(common, static_cast<std::uint32_t>(e.name.size()));
    put16(common, 0);  // extra field length
    return common;
}

std::string storedBytes(const ZipEntry& e) {
    if (e.stored) return *e.stored;
    return e.method == 8 ? rawDeflate(e.data) : e.data;
}

// Bits of a deflate stream, lowest bit first.
class BitWriter {
public:
    // `count` bits of `value`, lowest first (header fields and extra bits).
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    // A Huffman code of `length` bits, highest first.
    void code(std::uint32_t value, int length) {
        for (int i = length; i-- > 0;) bit((value >> i) & 1);
    }
    std::string finish() {
        if (used_ > 0) out_ += static_cast<char>(current_);
        return out_;
    }

private:
    void bit(std::uint32_t b) {
        current_ |= static_cast<unsigned char>(b << used_);
        if (++used_ == 8) {
            out_ += static_cast<char>(current_);
            current_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    unsigned char current_ = 0;
    int used_ = 0;
};

}  // namespace

std::string localRecord(const ZipEntry& entry) {
    const std::string stored = storedBytes(entry);
    std::string out;
    put32(out, 0x04034b50);
    out += commonFields(entry, stored);
    out += entry.name;
    out += stored;
    return out;
}

std::string directoryEntry(const ZipEntry& entry, std::uint32_t offset) {
    std::string out;
    put32(out, 0x02014b50);
    put16(out, 0x031E);  // made by: Unix, 3.0
    out += commonFields(entry, storedBytes(entry));
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, offset);
    out += entry.name;
    return out;
}

std::string endRecord(std::uint16_t entries, std::uint32_t directorySize, std::uint32_t directoryOffset,
                      const std::string& comment) {
    std::string out;
    put32(out, 0x06054b50);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the directory
    put16(out, entries);
    put16(out, entries);
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, static_cast<std::uint32_t>(comment.size()));
    out += comment;
    return out;
}

std::string zipBytes(const std::vector<ZipEntry>& entries) {
    std::string body;
    std::string directory;
    for (const ZipEntry& e : entries) {
        directory += directoryEntry(e, static_cast<std::uint32_t>(body.size()));
        body += localRecord(e);
    }
    return body + directory +
           endRecord(static_cast<std::uint16_t>(entries.size()), static_cast<std::uint32_t>(directory.size()),
                     static_cast<std::uint32_t>(body.size()));
}

ZipEntry zerosMember(const std::string& name, std::uint64_t count) {
    // One final block with the fixed codes: a literal zero, then copies of 258 bytes at
    // distance 1 (length code 285, distance code 0), the rest as literals, then the block's end.
    BitWriter w;
    w.bits(1, 1);  // the last block
    w.bits(1, 2);  // fixed Huffman codes
    std::uint64_t left = count;
    if (left > 0) {
        w.code(0x30, 8);  // literal 0
        --left;
    }
    for (; left >= 258; left -= 258) {
        w.code(0xC5, 8);  // length 258
        w.code(0, 5);     // distance 1
    }
    for (; left > 0; --left) w.code(0x30, 8);
    w.code(0, 7);  // end of block

    const std::string zeros(1 << 20, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t done = 0; done < count;) {
        const auto piece = static_cast<uInt>(std::min<std::uint64_t>(zeros.size(), count - done));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), piece);
        done += piece;
    }
    ZipEntry entry{name, "", 8};
    entry.stored = w.finish();
    entry.size = static_cast<std::uint32_t>(count);
    entry.crc = static_cast<std::uint32_t>(crc);
    return entry;
}

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) { writeFile(path, zipBytes(entries)); }

}  // namespace varnolt::test
