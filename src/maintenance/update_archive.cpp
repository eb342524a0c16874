/*
 * Turns the bytes of a release archive into files in two passes. The first decodes the whole
 * archive in memory with libarchive, cleaning each path and refusing whatever is not a plain file
 * or folder, comes twice or grows too large. The second walks the resulting map in order and
 * creates folders and files under the target. The map is all that passes between them, so a
 * refusal in the first pass leaves the disk untouched, while a disk error in the second can leave
 * part of the tree for the caller to remove.
 */
#include "maintenance/update_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

namespace {

namespace fs = std::filesystem;

// Lets the unique_ptr in read_entries release the libarchive handle on every early return.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// One entry as it will be written.
struct Entry {
    bool folder = false;
    // The one thing kept of the archive's mode bits; write_file picks 0755 or 0644 from it.
    bool executable = false;
    std::string data;
};

// The entry's path made relative and plain ("./a//b/" is "a/b"), or why it
// is refused.
Result<std::string> clean_path(const char* raw) {
    if (!raw || !*raw) return Result<std::string>::failed("an entry without a name");
    const std::string_view path(raw);
    if (path.front() == '/') {
        return Result<std::string>::failed(fmt::format("{} is an absolute path", path));
    }
    std::string out;
    std::size_t at = 0;
    // `<=` lets the last part through: for "a/b" the parts start at 0 and 2, then `at` becomes 4,
    // past the size of 3. For "a/" it allows one more round at 2 with an empty part, which is
    // skipped.
    while (at <= path.size()) {
        const auto end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        // Refused even where it would stay inside, as in "a/../b", so no part ever has to be
        // resolved against an earlier one.
        if (part == "..") return Result<std::string>::failed(fmt::format("{} climbs out", path));
        if (!out.empty()) out += '/';
        out += part;
    }
    // Reached by "." or "./": such an entry refuses the whole archive.
    if (out.empty()) return Result<std::string>::failed(fmt::format("{} names no file", path));
    return Result<std::string>::done(std::move(out));
}

// Every entry of the archive by clean path, read whole before anything is
// written, so a refused archive leaves nothing behind.
Result<std::map<std::string, Entry>> read_entries(std::string_view bytes, std::uint64_t max_bytes) {
    using Out = Result<std::map<std::string, Entry>>;
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) return Out::failed("out of memory");
    // Only the filter and formats enabled here are recognised; an archive of another kind ends as
    // an error.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    archive_read_support_format_zip(a.get());
    // libarchive reads straight from `bytes` without copying, so the caller's buffer must outlive
    // `a`.
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return Out::failed(fmt::format(
            "not a release archive ({})",
            archive_error_string(a.get()) ? archive_error_string(a.get()) : "unknown format"));
    }
    std::map<std::string, Entry> entries;
    std::uint64_t total = 0;
    archive_entry* header = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &header);
        if (r == ARCHIVE_EOF) break;
        // ARCHIVE_WARN still delivers a usable entry; every other code but the end of the archive
        // refuses it whole.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            const char* why = archive_error_string(a.get());
            return Out::failed(fmt::format("damaged archive ({})", why ? why : "read error"));
        }
        auto path = clean_path(archive_entry_pathname(header));
        if (!path.ok()) return Out::failed(path.error);
        const auto type = archive_entry_filetype(header);
        // A hard link is asked for separately because its entry can carry the file type of a
        // regular file.
        if (archive_entry_hardlink(header) || type == AE_IFLNK) {
            return Out::failed(fmt::format("{} is a link", *path.value));
        }
        if (type != AE_IFREG && type != AE_IFDIR) {
            return Out::failed(fmt::format("{} is not a plain file or folder", *path.value));
        }
        Entry entry;
        entry.folder = type == AE_IFDIR;
        entry.executable = (archive_entry_perm(header) & 0111) != 0;
        if (!entry.folder) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int d = archive_read_data_block(a.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d != ARCHIVE_OK && d != ARCHIVE_WARN) {
                    const char* why = archive_error_string(a.get());
                    return Out::failed(
                        fmt::format("damaged archive ({})", why ? why : "read error"));
                }
                // A sparse entry's holes count as the zeros they stand for.
                const auto end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
                // Only growth counts towards the limit. With 10 bytes held, a block of 4 at offset
                // 20 ends at 24 and grows the file by 14: bytes 10 to 19 become zeros and the
                // block lands at 20. The limit is checked before the resize, so an oversized claim
                // never allocates its memory.
                const std::uint64_t grows = end > entry.data.size() ? end - entry.data.size() : 0;
                if (total + grows > max_bytes) {
                    return Out::failed(
                        fmt::format("it unpacks to more than {} MB", max_bytes / 1'000'000));
                }
                total += grows;
                if (entry.data.size() < end) entry.data.resize(end, '\0');
                if (size > 0) std::memcpy(entry.data.data() + (end - size), block, size);
            }
        }
        // emplace keeps the first entry and reports the clash. Keys are clean paths, so "a/b" and
        // "./a//b" count as the same one.
        if (!entries.emplace(*path.value, std::move(entry)).second) {
            return Out::failed(fmt::format("{} is in it twice", *path.value));
        }
    }
    return Out::done(std::move(entries));
}

// Call it right after the failing call, before another one can change errno.
std::string errno_text() {
    return std::strerror(errno);
}

Result<> write_file(const fs::path& path, const Entry& entry) {
    const mode_t mode = entry.executable ? 0755 : 0644;
    // O_EXCL and O_NOFOLLOW: nothing that was already there is written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Result<>::failed(fmt::format("{}: {}", path.string(), errno_text()));
    std::string_view rest = entry.data;
    bool ok = true;
    // A write may take only part of the data, so the loop goes on with the rest; one interrupted
    // by a signal is tried again, and one that takes nothing counts as a failure.
    while (ok && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The mode is set whatever the umask says.
    ok = ok && ::fchmod(fd, mode) == 0;
    // Taken before close, which can overwrite errno.
    const std::string why = ok ? std::string() : errno_text();
    // A delayed write error may show up only at close, so its result decides too when all went
    // well before.
    if (::close(fd) != 0 && ok) return Result<>::failed(errno_text());
    if (!ok) return Result<>::failed(fmt::format("{}: {}", path.string(), why));
    return Result<>::done();
}

}  // namespace

Result<> unpack_release(std::string_view archive, const fs::path& dir, std::uint64_t max_bytes) {
    auto entries = read_entries(archive, max_bytes);
    if (!entries.ok()) return Result<>::failed(entries.error);
    // The map holds them in sorted order; a parent comes before what it holds.
    for (const auto& [name, entry] : *entries.value) {
        const fs::path path = dir / name;
        std::error_code ec;
        // An archive need not list its folders, so missing parents are made here. If "a" is a file
        // and "a/b" is also listed, "a" is written first and this call fails.
        fs::create_directories(path.parent_path(), ec);
        if (ec) return Result<>::failed(fmt::format("{}: {}", path.string(), ec.message()));
        if (entry.folder) {
            fs::create_directory(path, ec);
            // Creation alone would leave the mode subject to the umask.
            if (!ec) fs::permissions(path, fs::perms(0755), ec);
            if (ec) return Result<>::failed(fmt::format("{}: {}", path.string(), ec.message()));
            continue;
        }
        if (auto written = write_file(path, entry); !written.ok()) return written;
    }
    return Result<>::done();
}

}  // namespace tandrel
