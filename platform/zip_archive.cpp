#include "platform/zip_archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>
#include <utility>

#include "platform/file_io.hpp"

namespace varnolt {
namespace {

// The ZIP format's 32-bit sizes and offsets cannot describe an archive this large or larger.
constexpr std::uint64_t kTooLarge = 4'294'967'294ULL;

std::runtime_error tooLarge(const std::string& label) {
    return std::runtime_error("ZIP archive '" + label + "' is too large (4294967294 bytes or more)");
}

struct ErrorText {
    zip_error_t error;
    ErrorText() { zip_error_init(&error); }
    ~ErrorText() { zip_error_fini(&error); }
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;
    std::string text() { return zip_error_strerror(&error); }
};

zip_t* openFromBuffer(const std::string& bytes, int flags, ErrorText& error) {
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error.error);
    if (source == nullptr) return nullptr;
    zip_t* archive = zip_open_from_source(source, flags, &error.error);
    if (archive == nullptr) zip_source_free(source);  // only an opened archive takes the source over
    return archive;
}

}  // namespace

ZipArchive::ZipArchive(std::string bytes, std::string label) : bytes_(std::move(bytes)), label_(std::move(label)) {
    if (bytes_.size() >= kTooLarge) throw tooLarge(label_);
    // libzip takes an empty buffer for a new, empty archive; a file of no bytes has no end record.
    if (bytes_.empty()) throw std::runtime_error("cannot open ZIP archive '" + label_ + "': Not a zip archive");

    ErrorText error;
    zip_.reset(openFromBuffer(bytes_, ZIP_RDONLY | ZIP_CHECKCONS, error));
    if (zip_ == nullptr && zip_error_code_zip(&error.error) == ZIP_ER_EXISTS) {
        // With its consistency checks on, libzip also refuses duplicate member names, which we
        // accept (the later entry wins). Those checks run before the name check, so an archive
        // refused only for that has passed them; open it again without the name check.
        ErrorText again;
        zip_.reset(openFromBuffer(bytes_, ZIP_RDONLY, again));
        if (zip_ == nullptr) throw std::runtime_error("cannot open ZIP archive '" + label_ + "': " + again.text());
    }
    if (zip_ == nullptr) throw std::runtime_error("cannot open ZIP archive '" + label_ + "': " + error.text());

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
            throw std::runtime_error("cannot read the directory of ZIP archive '" + label_ + "': " + zip_strerror(archive));
        }
        ZipMember member;
        member.index = index;
        member.method = static_cast<std::uint16_t>(st.comp_method);
        member.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE;
        members_[name] = member;  // a later entry of the same name replaces the earlier one
    }
}

void ZipArchive::Discard::operator()(zip* archive) const noexcept { zip_discard(archive); }

ZipArchive ZipArchive::readFile(const std::string& path) {
    // The size is checked first, so that an archive too large is never read into memory.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= kTooLarge) {
        throw tooLarge(path);
    }
    return ZipArchive(readWholeFile(path), path);
}

std::string ZipArchive::expand(const std::string& name, const ZipMember& member) const {
    const std::string what = "ZIP member '" + name + "' of '" + label_ + "'";
    if (member.encrypted) throw std::runtime_error(what + " is encrypted");
    if (member.method != ZIP_CM_STORE && member.method != ZIP_CM_DEFLATE) {
        throw std::runtime_error(what + " uses compression method " + std::to_string(member.method) +
                                 "; only stored (0) and deflate (8) are supported");
    }
    zip_file_t* file = zip_fopen_index(zip_.get(), member.index, 0);
    if (file == nullptr) throw std::runtime_error("cannot expand " + what + ": " + zip_strerror(zip_.get()));

    std::string out;
    char buffer[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            const std::string why = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            throw std::runtime_error("cannot expand " + what + ": " + why);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    const int rc = zip_fclose(file);
    if (rc != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, rc);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("cannot expand " + what + ": " + why);
    }
    return out;
}

}  // namespace varnolt
