#include "system/temporary_entry.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "system/file_io.hpp"

namespace varnolt {
namespace {

// The live entries, linked through the entries themselves, so that registering one never
// allocates and never fails.
struct Registry {
    std::mutex lock;
    TemporaryEntry* first = nullptr;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The six characters that mkstemp and mkdtemp replace.
constexpr const char* kUniqueSuffix = "XXXXXX";

}  // namespace

TemporaryEntry::TemporaryEntry(Kind kind, const std::string& stem) : kind_(kind), path_(stem + kUniqueSuffix) {
    if (kind_ == Kind::File) {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
    } else {
        if (::mkdtemp(path_.data()) == nullptr) {
            error_ = errno;
            return;
        }
        // mkdtemp keeps the folder to its owner; it gets the mode mkdir would give it.
        if (::chmod(path_.c_str(), newEntryMode(0777)) != 0) {
            error_ = errno;
            ::rmdir(path_.c_str());
            return;
        }
    }
    Registry& live = registry();
    const std::lock_guard<std::mutex> guard(live.lock);
    live_ = true;
    next_ = live.first;
    if (next_ != nullptr) next_->previous_ = this;
    live.first = this;
}

TemporaryEntry::~TemporaryEntry() {
    const std::lock_guard<std::mutex> guard(registry().lock);
    discardLocked();
}

int TemporaryEntry::closeFile() noexcept {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

int TemporaryEntry::keep(const std::string& destination) noexcept {
    if (const int error = closeFile(); error != 0) return error;
    const std::lock_guard<std::mutex> guard(registry().lock);
    if (!live_) return ENOENT;  // discarded already
    if (::rename(path_.c_str(), destination.c_str()) != 0) return errno;
    leaveRegistry();
    return 0;
}

void TemporaryEntry::discardLocked() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!live_) return;
    if (kind_ == Kind::File) {
        ::unlink(path_.c_str());
    } else {
        try {
            std::error_code ignored;
            // remove_all removes a link as a link: nothing outside the folder is touched.
            std::filesystem::remove_all(path_, ignored);
        } catch (...) {
            // What cannot be removed stays.
        }
    }
    leaveRegistry();
}

void TemporaryEntry::leaveRegistry() noexcept {
    live_ = false;
    if (previous_ != nullptr) previous_->next_ = next_;
    if (next_ != nullptr) next_->previous_ = previous_;
    if (registry().first == this) registry().first = next_;
    previous_ = next_ = nullptr;
}

void discardLiveTemporaryEntries() noexcept {
    Registry& live = registry();
    const std::lock_guard<std::mutex> guard(live.lock);
    while (live.first != nullptr) live.first->discardLocked();
}

}  // namespace varnolt
