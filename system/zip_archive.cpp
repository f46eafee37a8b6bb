#include "system/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "text/failure.hpp"

namespace varnolt {
namespace {

// The ZIP format's 32-bit sizes and offsets cannot describe an archive this large or larger.
constexpr std::uint64_t kTooLarge = 4'294'967'294ULL;

Failure tooLarge(const std::string& label) {
    return Failure("ZIP archive '" + label + "' is too large (4294967294 bytes or more)");
}

struct ErrorText {
    zip_error_t error;
    ErrorText() { zip_error_init(&error); }
    ~ErrorText() { zip_error_fini(&error); }
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;
    std::string text() { return zip_error_strerror(&error); }
};

// Opens the archive with libzip, from the bytes when there are any, else from a stream of its
// own on the open file.
zip_t* openArchive(const std::string& bytes, int fd, int flags, ErrorText& error) {
    zip_source_t* source = nullptr;
    if (fd < 0) {
        source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error.error);
    } else {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        FILE* stream = own < 0 ? nullptr : ::fdopen(own, "rb");
        if (stream == nullptr) {
            if (own >= 0) ::close(own);
            zip_error_set(&error.error, ZIP_ER_READ, errno);
            return nullptr;
        }
        source = zip_source_filep_create(stream, 0, -1, &error.error);
        if (source == nullptr) std::fclose(stream);
    }
    if (source == nullptr) return nullptr;
    zip_t* archive = zip_open_from_source(source, flags, &error.error);
    if (archive == nullptr) zip_source_free(source);  // only an opened archive takes the source over
    return archive;
}

// Little-endian fields of the archive's bytes, in memory or read from the file a window at a
// time; a field past the end means the directory runs past its bounds.
class Fields {
public:
    Fields(const std::string& bytes, int fd, std::uint64_t size, const std::string& label)
        : bytes_(bytes), fd_(fd), size_(size), label_(label) {}

    std::uint64_t size() const { return size_; }

    std::uint64_t get(std::uint64_t at, unsigned width) const {
        if (at > size() || width > size() - at) refuse("its directory runs past the end of the archive");
        const unsigned char* field = bytesAt(at, width);
        std::uint64_t value = 0;
        for (unsigned i = width; i-- > 0;) value = (value << 8) | field[i];
        return value;
    }

    [[noreturn]] void refuse(const std::string& why) const {
        throw Failure("cannot open ZIP archive '" + label_ + "': " + why);
    }

private:
    static constexpr std::uint64_t kWindow = 1 << 17;

    const unsigned char* bytesAt(std::uint64_t at, unsigned width) const {
        if (fd_ < 0) return reinterpret_cast<const unsigned char*>(bytes_.data()) + at;
        if (at < windowStart_ || at + width > windowStart_ + window_.size()) {
            // Centred on the field, so that scans in either direction read each byte once.
            windowStart_ = at > kWindow / 2 ? at - kWindow / 2 : 0;
            window_.resize(static_cast<size_t>(std::min(kWindow, size() - windowStart_)));
            size_t done = 0;
            while (done < window_.size()) {
                const ssize_t n = ::pread(fd_, window_.data() + done, window_.size() - done,
                                          static_cast<off_t>(windowStart_ + done));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) refuse(std::strerror(errno));
                if (n == 0) refuse("it became shorter while it was read");
                done += static_cast<size_t>(n);
            }
        }
        return window_.data() + (at - windowStart_);
    }

    const std::string& bytes_;
    int fd_;
    std::uint64_t size_;
    const std::string& label_;
    mutable std::vector<unsigned char> window_;
    mutable std::uint64_t windowStart_ = 0;
};

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kMaxComment = 0xFFFF;

// The end records that close the archive: the signature, with a comment that ends exactly
// at the last byte.
std::vector<std::uint64_t> endRecords(const Fields& f) {
    std::vector<std::uint64_t> found;
    if (f.size() < kEndSize) return found;
    const std::uint64_t last = f.size() - kEndSize;
    const std::uint64_t first = last > kMaxComment ? last - kMaxComment : 0;
    for (std::uint64_t at = last + 1; at-- > first;) {
        if (f.get(at, 4) == kEndSignature && at + kEndSize + f.get(at + 20, 2) == f.size()) found.push_back(at);
    }
    return found;
}

// The ZIP64 fields of a directory entry's extra field that stand for the 32-bit ones set to
// 0xFFFFFFFF, in their fixed order.
void readZip64Sizes(const Fields& f, std::uint64_t extra, std::uint64_t extraEnd, std::uint64_t& uncompressed,
                    std::uint64_t& compressed, std::uint64_t& offset) {
    constexpr std::uint64_t kEscape = 0xFFFFFFFF;
    while (extra + 4 <= extraEnd) {
        const std::uint64_t id = f.get(extra, 2);
        const std::uint64_t length = f.get(extra + 2, 2);
        std::uint64_t at = extra + 4;
        if (id == 0x0001) {
            for (std::uint64_t* field : {&uncompressed, &compressed, &offset}) {
                if (*field != kEscape || at + 8 > extra + 4 + length) continue;
                *field = f.get(at, 8);
                at += 8;
            }
            return;
        }
        extra += 4 + length;
    }
}

// Refuses an archive with more than one end record, or whose parts share bytes: each
// member's local record (header, name, extra field and data), the central directory and the
// end records. The reader's own checks look at each entry on its own and miss these.
void checkLayout(const Fields& f) {
    const std::vector<std::uint64_t> ends = endRecords(f);
    if (ends.size() > 1) f.refuse("it has more than one end of central directory record");
    if (ends.empty()) return;

    struct Span {
        std::uint64_t begin;
        std::uint64_t end;
    };
    const std::uint64_t end = ends.front();
    std::vector<Span> spans = {{end, f.size()}};
    std::uint64_t entries = f.get(end + 10, 2);
    std::uint64_t directorySize = f.get(end + 12, 4);
    std::uint64_t directory = f.get(end + 16, 4);
    if (end >= 20 && f.get(end - 20, 4) == kEnd64LocatorSignature) {
        const std::uint64_t end64 = f.get(end - 20 + 8, 8);
        if (f.get(end64, 4) == kEnd64Signature) {
            const std::uint64_t recordSize = f.get(end64 + 4, 8);
            if (recordSize > f.size()) f.refuse("its ZIP64 end record runs past the end of the archive");
            entries = f.get(end64 + 32, 8);
            directorySize = f.get(end64 + 40, 8);
            directory = f.get(end64 + 48, 8);
            spans.push_back({end64, end64 + 12 + recordSize});
            spans.push_back({end - 20, end});
        }
    }
    if (directory > f.size() || directorySize > f.size() - directory) {
        f.refuse("its directory runs past the end of the archive");
    }
    spans.push_back({directory, directory + directorySize});

    std::uint64_t at = directory;
    const std::uint64_t directoryEnd = directory + directorySize;
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (directoryEnd - at < 46 || f.get(at, 4) != kCentralSignature) f.refuse("its directory is damaged");
        const std::uint64_t nameLength = f.get(at + 28, 2);
        const std::uint64_t extraLength = f.get(at + 30, 2);
        const std::uint64_t commentLength = f.get(at + 32, 2);
        std::uint64_t compressed = f.get(at + 20, 4);
        std::uint64_t uncompressed = f.get(at + 24, 4);
        std::uint64_t offset = f.get(at + 42, 4);
        const std::uint64_t extra = at + 46 + nameLength;
        readZip64Sizes(f, extra, extra + extraLength, uncompressed, compressed, offset);
        at = extra + extraLength + commentLength;
        if (at > directoryEnd) f.refuse("its directory is damaged");

        if (f.get(offset, 4) != kLocalSignature) f.refuse("a member's local header is damaged");
        const std::uint64_t header = 30 + f.get(offset + 26, 2) + f.get(offset + 28, 2);
        if (header > f.size() - offset || compressed > f.size() - offset - header) {
            f.refuse("a member's data run past the end of the archive");
        }
        spans.push_back({offset, offset + header + compressed});
    }

    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::uint64_t reached = 0;
    for (const Span& span : spans) {
        if (span.begin == span.end) continue;
        if (span.begin < reached) f.refuse("its members, directory or end records overlap");
        reached = std::max(reached, span.end);
    }
}

// Closes the stream of a member's expansion on every way out.
struct MemberStream {
    explicit MemberStream(zip_file_t* opened) : file(opened) {}
    ~MemberStream() {
        if (file != nullptr) zip_fclose(file);
    }
    MemberStream(const MemberStream&) = delete;
    MemberStream& operator=(const MemberStream&) = delete;
    zip_file_t* file;
};

}  // namespace

ZipArchive::ZipArchive(std::string bytes, std::string label)
    : ZipArchive(std::move(bytes), -1, 0, std::move(label)) {}

ZipArchive::ZipArchive(std::string bytes, int fd, std::uint64_t size, std::string label)
    : bytes_(std::move(bytes)), fd_(fd), size_(fd < 0 ? bytes_.size() : size), label_(std::move(label)) {
    if (size_ >= kTooLarge) throw tooLarge(label_);
    // libzip takes an empty buffer for a new, empty archive; a file of no bytes has no end record.
    if (size_ == 0) throw Failure("cannot open ZIP archive '" + label_ + "': Not a zip archive");

    ErrorText error;
    zip_.reset(openArchive(bytes_, fd_, ZIP_RDONLY | ZIP_CHECKCONS, error));
    if (zip_ == nullptr && zip_error_code_zip(&error.error) == ZIP_ER_EXISTS) {
        // With its consistency checks on, libzip also refuses duplicate member names, which we
        // accept (the later entry wins). Those checks run before the name check, so an archive
        // refused only for that has passed them; open it again without the name check.
        ErrorText again;
        zip_.reset(openArchive(bytes_, fd_, ZIP_RDONLY, again));
        if (zip_ == nullptr) throw Failure("cannot open ZIP archive '" + label_ + "': " + again.text());
    }
    if (zip_ == nullptr) throw Failure("cannot open ZIP archive '" + label_ + "': " + error.text());
    checkLayout(Fields(bytes_, fd_, size_, label_));

    zip_t* archive = zip_.get();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        // Names are the bytes stored in the directory; libzip would otherwise re-encode names
        // it guesses to be in code page 437.
        const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (name == nullptr || zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) {
            throw Failure("cannot read the directory of ZIP archive '" + label_ + "': " + zip_strerror(archive));
        }
        ZipMember member;
        member.index = index;
        member.method = static_cast<std::uint16_t>(st.comp_method);
        member.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE;
        member.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
        members_[name] = member;  // a later entry of the same name replaces the earlier one
    }
}

ZipArchive::~ZipArchive() {
    zip_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void ZipArchive::Discard::operator()(zip* archive) const noexcept { zip_discard(archive); }

ZipArchive ZipArchive::openFile(const std::string& path, const std::string& label) {
    auto refuse = [&](const std::string& reason) { return Failure("cannot read " + label + ": " + reason); };
    // Not blocking, so that opening a pipe no program writes to does not wait for one; what the
    // open descriptor is decides.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw refuse(std::strerror(errno));
    struct stat st {};
    const char* fault = nullptr;
    if (::fstat(fd, &st) != 0) {
        fault = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        fault = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        fault = "not a regular file";
    }
    if (fault != nullptr) {
        ::close(fd);
        throw refuse(fault);
    }
    if (static_cast<std::uint64_t>(st.st_size) >= kTooLarge) {
        ::close(fd);
        throw tooLarge(label);
    }
    try {
        return ZipArchive(std::string(), fd, static_cast<std::uint64_t>(st.st_size), label);
    } catch (...) {
        // The constructor that took the descriptor did not finish, so no destructor closes it.
        ::close(fd);
        throw;
    }
}

void ZipArchive::checkExpandable(const std::string& name, const ZipMember& member) const {
    const std::string what = "ZIP member '" + name + "' of '" + label_ + "'";
    if (member.encrypted) throw Failure(what + " is encrypted");
    if (member.method != ZIP_CM_STORE && member.method != ZIP_CM_DEFLATE) {
        throw Failure(what + " uses compression method " + std::to_string(member.method) +
                      "; only stored (0) and deflate (8) are supported");
    }
}

void ZipArchive::expand(const std::string& name, const ZipMember& member, const PieceSink& piece) const {
    checkExpandable(name, member);
    const std::string what = "ZIP member '" + name + "' of '" + label_ + "'";
    MemberStream stream(zip_fopen_index(zip_.get(), member.index, 0));
    if (stream.file == nullptr) throw Failure("cannot expand " + what + ": " + zip_strerror(zip_.get()));

    std::vector<char> buffer(1 << 16);
    for (;;) {
        const zip_int64_t n = zip_fread(stream.file, buffer.data(), buffer.size());
        if (n < 0) throw Failure("cannot expand " + what + ": " + zip_error_strerror(zip_file_get_error(stream.file)));
        if (n == 0) break;
        piece(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    zip_file_t* file = stream.file;
    stream.file = nullptr;
    if (const int rc = zip_fclose(file); rc != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, rc);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Failure("cannot expand " + what + ": " + why);
    }
}

}  // namespace varnolt
