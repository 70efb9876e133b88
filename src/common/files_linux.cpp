/*
 * Wraps POSIX calls for reading, writing and testing files. read and write each open their own
 * descriptor inside a Descriptor guard, so it is closed on every return path without disturbing
 * errno. read gathers fixed blocks until end of file and write loops until every byte has gone
 * out, both retrying on EINTR. lines splits a text into views that point into it, and tempFolder
 * picks a folder from the environment.
 */
#include "common/files_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qa::files {

namespace {

// Closes the descriptor, keeping the errno of the failure that ended its use.
struct Descriptor {
    int fd;
    // close may overwrite errno; saving and restoring it lets the caller see the code of the open,
    // read or write that failed rather than close's own.
    ~Descriptor() {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
};

}  // namespace

std::optional<std::string> read(const std::string& path, size_t limit) {
    Descriptor d{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (d.fd < 0) return std::nullopt;
    std::string r;
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(d.fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return r;
        // Checked before appending, on the bytes read so far: a file of exactly limit bytes is
        // accepted, and one byte more fails.
        if (r.size() + static_cast<size_t>(n) > limit) return std::nullopt;
        r.append(block, static_cast<size_t>(n));
    }
}

bool write(const std::string& path, std::string_view content) {
    Descriptor d{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (d.fd < 0) return false;
    while (!content.empty()) {
        const ssize_t n = ::write(d.fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    // The descriptor is taken out of the guard so that a failure of close itself reaches the
    // caller, with errno set, instead of being lost in the destructor.
    const int fd = d.fd;
    d.fd = -1;
    return ::close(fd) == 0;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> r;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only one '\r' is stripped, so "a\r\r\n" keeps one. A text ending in "\n" yields no empty
        // last line, because the loop stops once text is empty.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        r.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return r;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> realPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string r(real);
    std::free(real);
    return r;
}

std::optional<std::string> tempFolder() {
    std::string folder = "/tmp";
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* v = std::getenv(name); v && *v) {
            folder = v;
            break;
        }
    }
    if (!isDirectory(folder)) return std::nullopt;
    return folder;
}

}  // namespace qa::files
