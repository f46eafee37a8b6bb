#pragma once
// A small ZIP writer for tests. Unlike a real archiver it writes whatever it is told:
// duplicate names, any method number, the encryption flag, names with "../" or "\", and,
// through its parts, archives whose records disagree or share bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnolt::test {

struct ZipEntry {
    std::string name;
    std::string data;         // the member's expanded bytes
    std::uint16_t method = 8; // 8: raw DEFLATE of `data`; any other number: `data` stored as is
    bool encrypted = false;   // sets the encryption bit of the general-purpose flags
    // For members too large to hold expanded: when set, these bytes are stored as they are,
    // and `data` is not used.
    std::optional<std::string> stored = std::nullopt;
    // The expanded size and CRC-32 the headers give; by default those of `data`.
    std::optional<std::uint32_t> size = std::nullopt;
    std::optional<std::uint32_t> crc = std::nullopt;
};

// A deflated member that expands to `count` zero bytes (below 4 GiB), made without ever
// holding them: a few bytes of deflate data per kilobyte.
ZipEntry zerosMember(const std::string& name, std::uint64_t count);

// The bytes of a ZIP archive holding the entries in order: local headers with their data,
// then the central directory in the same order, then the end record.
std::string zipBytes(const std::vector<ZipEntry>& entries);

// Writes zipBytes(entries) to `path`, making its missing parent folders.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// The parts zipBytes joins, for archives laid out by hand.
// A member's local record: its local header, its name and its stored data.
std::string localRecord(const ZipEntry& entry);
// A central directory entry describing `entry` and pointing at a local record at `offset`.
std::string directoryEntry(const ZipEntry& entry, std::uint32_t offset);
// An end of central directory record followed by its comment.
std::string endRecord(std::uint16_t entries, std::uint32_t directorySize, std::uint32_t directoryOffset,
                      const std::string& comment = "");

}  // namespace varnolt::test
