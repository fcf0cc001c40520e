/*
 * Replaces files by way of a temporary name in the target's own directory: writeWhole creates the
 * file, sets its mode, lets the caller's function fill it by path, then flushes and renames it.
 * writeWholeText supplies a function that writes a text, and checkWritable uses only the creation
 * step, as a probe. The removal functions find leftovers by the shape of their names alone and
 * cannot tell them from files still being written, so they belong before the writing starts.
 */
#include "all/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "console/console.h"
#include "console/fd_io.h"

namespace sqlsift::all {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kRandomPart = 6;  // mkstemp's XXXXXX
constexpr size_t kMaxFileName = 255;

// The mode sqlsift's open(..., 0644) gives. Read before main, while no thread can be creating
// files, since umask can only be read by setting it.
const mode_t kFileMode = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this gives 0644, with 077 it gives 0600.
  return static_cast<mode_t>(0644 & ~mask);
}();

// Reads errno, so callers build the message before a close or unlink can change it.
std::string systemError(std::string_view step, const std::string& path) {
  return std::string(step) + " " + path + ": " + std::strerror(errno);
}

std::string directoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// What the temporary names for `finalName` begin with: a dot, the final name shortened so that
// the whole name stays within the system's limit, and the mark.
std::string temporaryPrefix(std::string_view finalName) {
  // 255 - 1 - 5 - 6 leaves 243 bytes for the final name.
  const size_t room = kMaxFileName - 1 - kTemporaryMark.size() - kRandomPart;
  std::string prefix = ".";
  prefix += finalName.substr(0, room);
  prefix += kTemporaryMark;
  return prefix;
}

// Makes an empty file under a temporary name in `dir` for `finalName`.
std::expected<std::string, Error> makeTemporary(const std::string& dir, std::string_view finalName,
                                                int& fd) {
  std::string name = dir;
  if (!name.ends_with('/')) name += '/';
  name += temporaryPrefix(finalName);
  name += std::string(kRandomPart, 'X');
  std::vector<char> buffer(name.begin(), name.end());  // mkstemp fills in the X's
  buffer.push_back('\0');
  // The file is created with mode 0600, never opened over an existing one. On success the
  // descriptor is the caller's to close.
  fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error{systemError("create a temporary file in", dir)});
  return std::string(buffer.data());
}

std::expected<void, Error> syncPath(const std::string& path, int flags, std::string_view what) {
  // Reading rights are enough: fsync flushes the file's data whichever descriptor wrote it, and a
  // directory cannot be opened for writing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return std::unexpected(Error{systemError("open", path)});
  if (::fsync(fd) != 0) {
    Error e{systemError(what, path)};
    ::close(fd);
    return std::unexpected(std::move(e));
  }
  ::close(fd);
  return {};
}

// Removes the regular files of `dir` whose temporary names `leftover` takes, each with its log
// line.
void removeTemporariesIf(const std::string& dir,
                         const std::function<bool(std::string_view)>& leftover) {
  // With ec, a directory that cannot be opened gives no entries instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!isTemporaryName(name) || !leftover(name) || !entry.is_regular_file(ec)) continue;
    if (std::filesystem::remove(entry.path(), ec)) {
      console::log("Removed " + entry.path().string() + ", left by a run that did not finish");
    }
  }
}

}  // namespace

bool isTemporaryName(std::string_view name) {
  // The shortest name taken has 1 + 5 + 6 + 1 = 13 bytes, one of them from the final name. The
  // check also keeps the subtraction below from wrapping around.
  if (!name.starts_with('.') || name.size() < 1 + kTemporaryMark.size() + kRandomPart + 1) {
    return false;
  }
  // Counted from the end, since the final name may hold the mark itself. In ".a.tmp-Ab12Cd", 13 -
  // 6 - 5 puts it at 2.
  const size_t mark = name.size() - kRandomPart - kTemporaryMark.size();
  if (name.substr(mark, kTemporaryMark.size()) != kTemporaryMark) return false;
  for (unsigned char c : name.substr(mark + kTemporaryMark.size())) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::expected<void, Error> writeWhole(const std::string& path, const FileFiller& fill) {
  const std::string dir = directoryOf(path);
  int fd = -1;
  std::expected<std::string, Error> temporary =
      makeTemporary(dir, std::filesystem::path(path).filename().string(), fd);
  if (!temporary) return std::unexpected(temporary.error());
  auto fail = [&](Error e) {
    ::unlink(temporary->c_str());
    return std::unexpected(std::move(e));
  };
  // Replaces mkostemp's 0600, which the rename would otherwise carry over to the final name.
  if (::fchmod(fd, kFileMode) != 0) {
    Error e{systemError("chmod", *temporary)};
    ::close(fd);
    return fail(std::move(e));
  }
  ::close(fd);
  if (auto filled = fill(*temporary); !filled) return fail(filled.error());
  // Flushed before the rename, or a crash could leave the final name on a file whose contents
  // never reached the disk.
  if (auto synced = syncPath(*temporary, 0, "sync"); !synced) return fail(synced.error());
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    return fail(Error{systemError("replace", path)});
  }
  // The rename is on disk only once the directory is.
  return syncPath(dir, O_DIRECTORY, "sync directory");
}

std::expected<void, Error> writeWholeText(const std::string& path, std::string_view text) {
  return writeWhole(path, [&](const std::string& temporary) -> std::expected<void, Error> {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error{systemError("open", temporary)});
    std::expected<void, Error> written = writeAll(fd, text);
    if (!written) {
      ::close(fd);
      return std::unexpected(Error{"write " + temporary + ": " + written.error().message});
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return std::unexpected(Error{systemError("close", temporary)});
    return {};
  });
}

void removeLeftoverTemporaries(const std::string& dir) {
  removeTemporariesIf(dir, [](std::string_view) { return true; });
}

void removeLeftoverTemporariesOf(const std::string& path) {
  const std::string prefix = temporaryPrefix(std::filesystem::path(path).filename().string());
  removeTemporariesIf(directoryOf(path), [&](std::string_view name) {
    // The exact length keeps out other files' names: for "a", ".a.tmp-b.tmp-Ab12Cd" has the prefix
    // too but belongs to "a.tmp-b".
    return name.size() == prefix.size() + kRandomPart && name.starts_with(prefix);
  });
}

std::expected<void, Error> checkWritable(const std::string& dir) {
  int fd = -1;
  // The probe's name has the temporary shape, so one left by a kill is cleared like any other
  // leftover.
  std::expected<std::string, Error> probe = makeTemporary(dir, "write-check", fd);
  if (!probe) return std::unexpected(probe.error());
  ::close(fd);
  ::unlink(probe->c_str());
  return {};
}

}  // namespace sqlsift::all
