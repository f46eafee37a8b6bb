#include "system/temporary_entry.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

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

// Six characters drawn at random from the letters and digits, as mkstemp draws them. Should
// the system give no random bytes, a count of the names drawn still makes each one new.
std::string uniqueSuffix() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kLetters = sizeof kAlphabet - 1;
    static std::atomic<unsigned> drawn{0};
    // The system's random bytes seed a generator of each thread once; the names need not be
    // secret, as a name already taken is drawn again.
    thread_local std::optional<std::mt19937_64> generator;
    if (!generator) {
        std::uint64_t seed = 0;
        if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) generator.emplace(seed);
    }
    unsigned char bytes[6] = {};
    const bool random = generator.has_value();
    if (random) {
        const std::uint64_t draw = (*generator)();
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(draw >> (8 * i));
    }
    unsigned count = random ? 0 : drawn.fetch_add(1) ^ static_cast<unsigned>(::getpid());
    std::string suffix;
    for (const unsigned char b : bytes) {
        suffix += kAlphabet[(b + count) % kLetters];
        count /= kLetters;
    }
    return suffix;
}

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
    enterRegistry();
}

TemporaryEntry::TemporaryEntry(int folder, const std::string& stem) : kind_(Kind::File) {
    makeFileIn(folder, stem, [this](const char* name) {
        fd_ = ::openat(folder_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd_ >= 0;
    });
}

TemporaryEntry::TemporaryEntry(int folder, const std::string& stem, Descriptor unnamed) : kind_(Kind::File) {
    // The descriptor's entry in /proc names the file for linkat, which needs no privilege then.
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    makeFileIn(folder, stem, [&](const char* name) {
        if (::linkat(AT_FDCWD, self.c_str(), folder_, name, AT_SYMLINK_FOLLOW) != 0) return false;
        fd_ = unnamed.release();
        return true;
    });
}

void TemporaryEntry::makeFileIn(int folder, const std::string& stem, const std::function<bool(const char*)>& make) {
    folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) {
        error_ = errno;
        folder_ = AT_FDCWD;
        path_ = stem + kUniqueSuffix;
        return;
    }
    // A name that another entry has already taken is drawn again, as mkstemp does.
    bool made = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = stem + uniqueSuffix();
        made = make(path_.c_str());
        if (made || errno != EEXIST) break;
    }
    if (!made) {
        error_ = errno;
        ::close(folder_);
        folder_ = AT_FDCWD;
        return;
    }
    enterRegistry();
}

TemporaryEntry::~TemporaryEntry() {
    {
        const std::lock_guard<std::mutex> guard(registry().lock);
        discardLocked();
    }
    if (folder_ != AT_FDCWD) ::close(folder_);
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
    if (::renameat(folder_, path_.c_str(), folder_, destination.c_str()) != 0) return errno;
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
        ::unlinkat(folder_, path_.c_str(), 0);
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

void TemporaryEntry::enterRegistry() noexcept {
    Registry& live = registry();
    const std::lock_guard<std::mutex> guard(live.lock);
    live_ = true;
    next_ = live.first;
    if (next_ != nullptr) next_->previous_ = this;
    live.first = this;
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
