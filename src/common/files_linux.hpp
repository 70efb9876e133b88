// Files and folders on Linux through the system's own calls. The Linux code of the product reads and
// tests files with these instead of the C++ library's streams and std::filesystem: linking either
// brings the library's locale and stream classes into the executable, whose tables the loader then
// relocates, page by page, at every start, a "ping" included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qa::files {

// The whole content of a file, or nothing when it cannot be opened or read, or is longer than
// `limit` bytes.
std::optional<std::string> read(const std::string& path, size_t limit = size_t{1} << 20);

// Writes `content` as the whole file, made when missing (mode 0666 less the umask) and cut short
// when present. False, with errno set, on failure.
bool write(const std::string& path, std::string_view content);

// The lines of a text, each without its "\n" or "\r\n"; a last line without an end counts.
std::vector<std::string_view> lines(std::string_view text);

// Whether the path names something (links followed).
bool exists(const std::string& path);

// Whether the path names a folder (links followed).
bool isDirectory(const std::string& path);

// The path with every link, "." and ".." resolved (realpath); nothing when it does not resolve.
std::optional<std::string> realPath(const std::string& path);

// The folder for temporary files: the first of $TMPDIR, $TMP, $TEMP and $TEMPDIR that is set, else
// "/tmp"; nothing when that is not a folder.
std::optional<std::string> tempFolder();

}  // namespace qa::files
