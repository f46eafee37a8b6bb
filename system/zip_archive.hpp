#pragma once
// Reading ZIP archives (libzip, with its consistency checks on), from a file or from bytes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct zip;

namespace varnolt {

struct ZipMember {
    std::uint64_t index = 0;   // position in the central directory
    std::uint16_t method = 0;  // compression method: 0 stored, 8 deflate
    bool encrypted = false;
    std::uint64_t size = 0;    // the expanded size the directory gives
};

class ZipArchive {
public:
    // Opens the archive from `bytes`, which it keeps. `label` names the archive in failures.
    // Refuses archives of 4,294,967,294 bytes or more, archives with more than one end record
    // or whose members, directory and end records share bytes, and whatever libzip's checks refuse.
    ZipArchive(std::string bytes, std::string label);
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    // Opens the file at `path` with the same checks, reading from it as needed: the archive is
    // never held whole in memory. Only a regular file is read (a pipe, a device or a folder is
    // refused without waiting for it): "cannot read ", the label, ": " and the reason.
    static ZipArchive openFile(const std::string& path, const std::string& label);

    // The archive's size in bytes.
    std::uint64_t size() const { return size_; }

    // The member directory, by the names stored in the central directory, taken as raw bytes.
    // Of two entries with one name, the later one in the central directory is the one kept.
    const std::map<std::string, ZipMember>& members() const { return members_; }

    // Fails unless the member can be expanded: encrypted members and every compression method
    // but stored and deflate are refused.
    void checkExpandable(const std::string& name, const ZipMember& member) const;

    // Expands the member in pieces of at most 64 KiB, handing each to `piece` as it comes:
    // stored bytes as they are, deflated ones inflated. A failure thrown by `piece` ends the
    // expansion and goes on.
    using PieceSink = std::function<void(std::string_view piece)>;
    void expand(const std::string& name, const ZipMember& member, const PieceSink& piece) const;

private:
    ZipArchive(std::string bytes, int fd, std::uint64_t size, std::string label);
    struct Discard {
        void operator()(zip* archive) const noexcept;
    };
    std::string bytes_;  // an archive opened from bytes: libzip reads from this buffer
    int fd_ = -1;        // an archive opened from a file
    std::uint64_t size_ = 0;
    std::string label_;
    std::unique_ptr<zip, Discard> zip_;
    std::map<std::string, ZipMember> members_;
};

}  // namespace varnolt
