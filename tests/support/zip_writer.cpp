#include "tests/support/zip_writer.hpp"

#include <zlib.h>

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
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    std::string common;
    put16(common, 20);  // version needed to extract
    put16(common, e.encrypted ? 1 : 0);
    put16(common, e.method);
    put16(common, 0);     // modification time
    put16(common, 0x21);  // modification date: 1980-01-01
    put32(common, crc);
    put32(common, static_cast<std::uint32_t>(stored.size()));
    put32(common, static_cast<std::uint32_t>(e.data.size()));
    put16(common, static_cast<std::uint32_t>(e.name.size()));
    put16(common, 0);  // extra field length
    return common;
}

std::string storedBytes(const ZipEntry& e) { return e.method == 8 ? rawDeflate(e.data) : e.data; }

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

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) { writeFile(path, zipBytes(entries)); }

}  // namespace varnolt::test
