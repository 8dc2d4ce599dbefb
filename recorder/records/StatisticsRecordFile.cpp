#define OST_LOG_TAG "BootPerfProxy"
// The statistics record file's durable writes: its path, the crash-safe replace through a
// temporary file in the same directory (owner, group and mode kept, the directory synced), the
// in-place rewrite where the directory allows no replace, and the removal of the temporary files
// interrupted replaces left behind.
#include "records/BootPerfProxyInternal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <tinyxml2.h>

#include "DevicePaths.h"
#include "ostrec/RecorderLog.h"
#include "runtime/Switches.h"

namespace ost {
namespace {

constexpr const char* kRecordFile = "/data/vendor/camera/scanRecord.xml";

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The name of a temporary file of `base`: "." + base + ".tmp." + process id + "." + sequence.
std::string temporaryPrefix(const std::string& base) { return "." + base + ".tmp."; }

bool isAllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when `name` is a temporary file openTemporaryNextTo made for `base`.
bool isTemporaryOf(const std::string& base, const std::string& name)
{
    const std::string prefix = temporaryPrefix(base);
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string numbers = name.substr(prefix.size());
    const size_t dot = numbers.find('.');
    return dot != std::string::npos && isAllDigits(numbers.substr(0, dot)) && isAllDigits(numbers.substr(dot + 1));
}

std::string baseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Opens a new temporary file next to `path`, with the mode the file would get if it were created
// in place.
int openTemporaryNextTo(const std::string& path, std::string& temporary)
{
    static std::atomic<unsigned> sequence{0};
    const std::string dir = directoryOf(path);
    const std::string prefix = temporaryPrefix(baseNameOf(path));
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = dir + "/" + prefix + std::to_string(::getpid()) + "." + std::to_string(sequence.fetch_add(1));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Gives the open file `fd` the owner, group and mode of `existing`. False when the owner or group
// cannot be given (a process may not hand a file to another user).
bool takeOwnerAndMode(int fd, const struct stat& existing)
{
    struct stat own = {};
    if (::fstat(fd, &own) != 0) {
        return false;
    }
    if ((own.st_uid != existing.st_uid || own.st_gid != existing.st_gid) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        return false;
    }
    // After the owner: a change of owner may clear mode bits.
    (void)::fchmod(fd, existing.st_mode & 07777);
    return true;
}

// Logs that writes of `path` fall back to rewriting in place, the first time only.
void logFallbackOnce(std::atomic<bool>& logged, const char* what, const std::string& path, int error)
{
    if (!logged.exchange(true)) {
        OST_LOGW("%s %s (%s): the file is rewritten in place from now on when needed", what, path.c_str(),
                 std::strerror(error));
    }
}

// Writes `data` to the open file `fd` (cut to that size when `truncate`), flushes it to the disk
// and closes it. False, with `error` the errno of the first step that failed, otherwise.
bool writeSyncAndClose(int fd, const char* data, size_t size, bool truncate, int& error)
{
    const bool written = writeAll(fd, data, size) &&
                         (!truncate || ::ftruncate(fd, static_cast<off_t>(size)) == 0) && ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        error = written ? errno : writeError;
        return false;
    }
    return true;
}

// Rewrites the existing file at `path` in place and flushes it: keeps its inode, owner, group and
// mode, but a crash in the middle can tear it. Used only where a replace is impossible.
bool rewriteInPlace(const std::string& path, const char* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        OST_LOGW("cannot write %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    int error = 0;
    if (!writeSyncAndClose(fd, data, size, true, error)) {
        OST_LOGW("cannot write %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

// Replaces the file at `path` with `data` so that a crash at any moment leaves either the old or
// the new complete file: write a temporary file in the same directory with the old file's owner,
// group and mode, flush it to the disk, rename it over the old one, then flush the directory
// entry. Where the directory does not allow that (not writable, or the owner cannot be kept), an
// existing file is rewritten in place instead.
bool replaceFileAtomically(const std::string& path, const char* data, size_t size)
{
    // Each fallback is logged once per process.
    static std::atomic<bool> directoryFallbackLogged{false};
    static std::atomic<bool> ownerFallbackLogged{false};
    struct stat existing = {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    std::string temporary;
    const int fd = openTemporaryNextTo(path, temporary);
    if (fd < 0) {
        const int error = errno;
        if (exists && (error == EACCES || error == EPERM)) {
            logFallbackOnce(directoryFallbackLogged, "cannot create a temporary file next to", path, error);
            return rewriteInPlace(path, data, size);
        }
        OST_LOGW("cannot create a temporary file for %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    if (exists && !takeOwnerAndMode(fd, existing)) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        logFallbackOnce(ownerFallbackLogged, "cannot keep the owner and group of", path, error);
        return rewriteInPlace(path, data, size);
    }
    int error = 0;
    bool replaced = writeSyncAndClose(fd, data, size, false, error);
    if (replaced && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        replaced = false;
    }
    if (!replaced) {
        OST_LOGW("cannot write %s: %s", path.c_str(), std::strerror(error));
        ::unlink(temporary.c_str());
        return false;
    }
    const int dirFd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0 || ::fsync(dirFd) != 0) {
        OST_LOGW("cannot sync the directory of %s: %s", path.c_str(), std::strerror(errno));
    }
    if (dirFd >= 0) {
        ::close(dirFd);
    }
    return true;
}

// Removes the temporary files of `path` that interrupted replaces left behind.
int removeTemporariesOf(const std::string& path)
{
    const std::string dir = directoryOf(path);
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) {
        return 0;
    }
    const std::string base = baseNameOf(path);
    int removed = 0;
    while (const struct dirent* entry = ::readdir(stream)) {
        if (isTemporaryOf(base, entry->d_name) && ::unlinkat(::dirfd(stream), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(stream);
    return removed;
}

// Removes the text nodes of the document level of `doc`; returns how many there were. XML allows
// no text outside the root element, and the parser refuses text that ends the file; but it takes
// text that a stray end tag follows (and drops everything after that tag), so a file it loaded
// may hold some. Written back, that text would end the file and the file would no longer load.
int removeTextOutsideRoot(tinyxml2::XMLDocument& doc)
{
    int removed = 0;
    for (tinyxml2::XMLNode* node = doc.FirstChild(); node != nullptr;) {
        tinyxml2::XMLNode* next = node->NextSibling();
        if (node->ToText() != nullptr) {
            doc.DeleteChild(node);
            ++removed;
        }
        node = next;
    }
    return removed;
}

}  // namespace

std::string BootPerfProxy::recordFilePath() { return platform::devicePath(kRecordFile); }

int BootPerfProxy::saveRecordFile(tinyxml2::XMLDocument& doc)
{
    if (!recorderEnabled()) {
        return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;  // switched off: not written
    }
    if (const int removed = removeTextOutsideRoot(doc); removed > 0) {
        OST_LOGW("the text outside the root element of %s is left out (%d node(s)): XML allows none there",
                 recordFilePath().c_str(), removed);
    }
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    const size_t size = printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0;
    if (!replaceFileAtomically(recordFilePath(), printer.CStr(), size)) {
        return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
    }
    return tinyxml2::XML_SUCCESS;
}

int BootPerfProxy::removeStaleTemporaries()
{
    const int removed = removeTemporariesOf(recordFilePath());
    if (removed > 0) {
        OST_LOGI("removed %d temporary record files left by interrupted writes", removed);
    }
    return removed;
}

}  // namespace ost
