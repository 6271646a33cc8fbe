#include "shader_cache.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarv::ShaderCache {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The no-follow folder test: the item's own type decides; a link or file on the way is a redirection.
// Opening with O_NOFOLLOW | O_DIRECTORY makes the test and the use of the folder one step.
std::optional<Fd> openRealFolder(int parent, const char* name) {
    int fd = ::openat(parent, name, kDirFlags);
    if (fd >= 0) return Fd(fd);
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    if (error == ELOOP || error == ENOTDIR) throw Failure(Failure::Kind::RedirectedPath);
    throwErrno(error, std::string("open ") + name);
}

std::vector<std::string> listNames(int dirFd) {
    int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) throwErrno(errno, "dup");
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        const int error = errno;
        ::close(dupFd);
        throwErrno(error, "opendir");
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error) throwErrno(error, "readdir");
    return names;
}

// Removes everything inside dirFd. Links are removed as links; folders are entered only through
// O_NOFOLLOW descriptors on the same device, so a swapped or mounted folder cannot lead outside.
void removeContents(int dirFd, dev_t device) {
    for (const std::string& name : listNames(dirFd)) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            throwErrno(errno, "stat " + name);
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device) throwErrno(EXDEV, "cross-device folder " + name);
            std::optional<Fd> child = openRealFolder(dirFd, name.c_str());
            if (!child) continue;
            struct stat opened {};
            if (::fstat(child->get(), &opened) != 0) throwErrno(errno, "stat " + name);
            if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
                throw Failure(Failure::Kind::RedirectedPath);
            removeContents(child->get(), device);
            child->reset();
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                throwErrno(errno, "remove " + name);
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            throwErrno(errno, "remove " + name);
        }
    }
}

// Holds the exclusive session lock; closing the file releases it.
Fd takeSessionLock(int rootFd) {
    // O_NONBLOCK keeps a planted FIFO from stalling the open.
    int fd = ::openat(rootFd, "session.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) throwErrno(errno, "open session.lock");
    Fd lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno(errno, "stat session.lock");
    if (!S_ISREG(st.st_mode)) throwErrno(EINVAL, "session.lock is not a regular file");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK || error == EAGAIN) throw Failure(Failure::Kind::InUse);
        throwErrno(error, "lock session.lock");
    }
    return lock;
}

}  // namespace

bool clear(const QString& support) {
    const QByteArray supportPath = QFile::encodeName(support);
    // Links above and in S itself are accepted: resolve them once, then walk from the real folder.
    char resolved[PATH_MAX];
    if (!::realpath(supportPath.constData(), resolved)) {
        if (errno == ENOENT) return false;
        if (errno == ENOTDIR) throw Failure(Failure::Kind::RedirectedPath);
        throwErrno(errno, "resolve the support folder");
    }
    std::optional<Fd> root = openRealFolder(AT_FDCWD, resolved);
    if (!root) return false;

    const Fd lock = takeSessionLock(root->get());
    std::optional<Fd> user = openRealFolder(root->get(), "User");
    if (!user) return false;
    std::optional<Fd> cache = openRealFolder(user->get(), "cache");
    if (!cache) return false;
    std::optional<Fd> title = openRealFolder(cache->get(), "CUSA04817");
    if (!title) return false;

    struct stat opened {};
    if (::fstat(title->get(), &opened) != 0) throwErrno(errno, "stat CUSA04817");
    removeContents(title->get(), opened.st_dev);
    title->reset();

    // The name must still be the folder that was emptied; anything else put there is left alone.
    struct stat now {};
    if (::fstatat(cache->get(), "CUSA04817", &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        throwErrno(errno, "stat CUSA04817");
    }
    if (!S_ISDIR(now.st_mode) || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
        throw Failure(Failure::Kind::RedirectedPath);
    if (::unlinkat(cache->get(), "CUSA04817", AT_REMOVEDIR) != 0) throwErrno(errno, "remove CUSA04817");
    return true;
}

}  // namespace tarv::ShaderCache
