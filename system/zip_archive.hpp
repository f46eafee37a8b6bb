#pragma once
// Reading ZIP archives held whole in memory (libzip, with its consistency checks on).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct zip;

namespace varnolt {

struct ZipMember {
    std::uint64_t index = 0;   // position in the central directory
    std::uint16_t method = 0;  // compression method: 0 stored, 8 deflate
    bool encrypted = false;
};

class ZipArchive {
public:
    // Opens the archive from `bytes`, which it keeps. `label` names the archive in failures.
    // Refuses archives of 4,294,967,294 bytes or more, archives with more than one end record
    // or whose members, directory and end records share bytes, and whatever libzip's checks refuse.
    ZipArchive(std::string bytes, std::string label);
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Reads the file at `path` whole and opens it.
    static ZipArchive readFile(const std::string& path);

    // The member directory, by the names stored in the central directory, taken as raw bytes.
    // Of two entries with one name, the later one in the central directory is the one kept.
    const std::map<std::string, ZipMember>& members() const { return members_; }

    // The member's expanded bytes: stored bytes as they are, deflated ones inflated. Encrypted
    // members and every other compression method are refused.
    std::string expand(const std::string& name, const ZipMember& member) const;

private:
    struct Discard {
        void operator()(zip* archive) const noexcept;
    };
    std::string bytes_;  // libzip reads from this buffer for the archive's whole life
    std::string label_;
    std::unique_ptr<zip, Discard> zip_;
    std::map<std::string, ZipMember> members_;
};

}  // namespace varnolt
