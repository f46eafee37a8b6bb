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

}  // namespace

std::string zipBytes(const std::vector<ZipEntry>& entries) {
    std::string body;
    std::string directory;
    for (const ZipEntry& e : entries) {
        const std::string stored = e.method == 8 ? rawDeflate(e.data) : e.data;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const std::uint32_t flags = e.encrypted ? 1 : 0;
        const auto offset = static_cast<std::uint32_t>(body.size());

        // Fields shared by the local header and the directory entry, from "version needed" on.
        std::string common;
        put16(common, 20);  // version needed to extract
        put16(common, flags);
        put16(common, e.method);
        put16(common, 0);       // modification time
        put16(common, 0x21);    // modification date: 1980-01-01
        put32(common, crc);
        put32(common, static_cast<std::uint32_t>(stored.size()));
        put32(common, static_cast<std::uint32_t>(e.data.size()));
        put16(common, static_cast<std::uint32_t>(e.name.size()));
        put16(common, 0);  // extra field length

        put32(body, 0x04034b50);
        body += common;
        body += e.name;
        body += stored;

        put32(directory, 0x02014b50);
        put16(directory, 0x031E);  // made by: Unix, 3.0
        directory += common;
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    std::string out = body + directory;
    put32(out, 0x06054b50);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the directory
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, static_cast<std::uint32_t>(body.size()));
    put16(out, 0);  // comment length
    return out;
}

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) { writeFile(path, zipBytes(entries)); }

}  // namespace varnolt::test
