// libFuzzer target: the ZIP reader and the member extraction on arbitrary bytes. The bytes
// are opened twice, from memory and from a file (read a window at a time), and the two must
// agree; the members of an archive that opens are then extracted into a scratch folder with a
// small expansion bound. Besides crashes, hangs, leaks and sanitizer reports, it stops when a
// failure other than Failure leaves the reader or the extraction, or when anything is written
// outside the scratch folder.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/archive_unpack.hpp"
#include "system/zip_archive.hpp"
#include "text/failure.hpp"

namespace {

namespace fs = std::filesystem;

using varnolt::ExpansionBudget;
using varnolt::Failure;
using varnolt::ZipArchive;
using varnolt::ZipMember;

void require(bool ok) {
    if (!ok) std::abort();
}

// A folder of the run's own holding only "out", the folder members are extracted into;
// removed when the fuzzer ends.
class Scratch {
public:
    Scratch() {
        std::string stem = (fs::temp_directory_path() / "varnolt-zip-fuzz-XXXXXX").string();
        require(::mkdtemp(stem.data()) != nullptr);
        base_ = stem;
        out_ = base_ + "/out";
        fd_ = ::memfd_create("archive.zip", MFD_CLOEXEC);
        require(fd_ >= 0);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
        ::close(fd_);
    }
    const std::string& base() const { return base_; }
    const std::string& out() const { return out_; }

    // A fresh, empty "out".
    void clear() {
        std::error_code ignored;
        fs::remove_all(out_, ignored);
        require(fs::create_directory(out_));
    }

    // The path of a regular file that holds exactly `size` bytes of `data`.
    std::string file(const uint8_t* data, size_t size) {
        require(::ftruncate(fd_, 0) == 0);
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            require(n > 0);
            done += static_cast<size_t>(n);
        }
        return "/proc/self/fd/" + std::to_string(fd_);
    }

private:
    std::string base_;
    std::string out_;
    int fd_ = -1;
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

// The archive, or nothing when the reader refuses it with a Failure.
std::unique_ptr<ZipArchive> open(const std::function<std::unique_ptr<ZipArchive>()>& opening) {
    try {
        return opening();
    } catch (const Failure&) {
        return nullptr;
    }
}

bool sameMembers(const std::map<std::string, ZipMember>& a, const std::map<std::string, ZipMember>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.index != j->second.index || i->second.method != j->second.method ||
            i->second.encrypted != j->second.encrypted || i->second.size != j->second.size) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& place = scratch();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = place.file(data, size);
    const std::unique_ptr<ZipArchive> inMemory = open([&] { return std::make_unique<ZipArchive>(bytes, "fuzz.zip"); });
    const std::unique_ptr<ZipArchive> fromFile =
        open([&] { return std::unique_ptr<ZipArchive>(new ZipArchive(ZipArchive::openFile(path, "fuzz.zip"))); });
    require((inMemory == nullptr) == (fromFile == nullptr));
    if (!fromFile) return 0;
    require(sameMembers(inMemory->members(), fromFile->members()));
    require(fromFile->size() == size);

    place.clear();
    ExpansionBudget budget(1 << 20, "fuzz.zip");
    for (const auto& [name, member] : fromFile->members()) {
        try {
            varnolt::extractZipMember(*fromFile, place.out(), name, member, budget);
        } catch (const Failure&) {
            // A refused member, a damaged one or the bound: the next member is tried.
        }
    }
    // Nothing beside the scratch folder's "out".
    for (const fs::directory_entry& entry : fs::directory_iterator(place.base())) {
        require(entry.path().filename() == "out");
    }
    return 0;
}
