#pragma once
// A small ZIP writer for tests. Unlike a real archiver it writes whatever it is told:
// duplicate names, any method number, the encryption flag, names with "../" or "\".
#include <cstdint>
#include <string>
#include <vector>

namespace varnolt::test {

struct ZipEntry {
    std::string name;
    std::string data;         // the member's expanded bytes
    std::uint16_t method = 8; // 8: raw DEFLATE of `data`; any other number: `data` stored as is
    bool encrypted = false;   // sets the encryption bit of the general-purpose flags
};

// The bytes of a ZIP archive holding the entries in order: local headers with their data,
// then the central directory in the same order, then the end record.
std::string zipBytes(const std::vector<ZipEntry>& entries);

// Writes zipBytes(entries) to `path`, making its missing parent folders.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace varnolt::test
