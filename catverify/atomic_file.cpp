#include "catverify/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace catverify {
namespace {

[[noreturn]] void throwFileError(const std::string& path) {
    throw std::system_error(errno, std::generic_category(), path);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Removes the temporary file unless it has been moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : path_(folderOf(target) + "/.catverify-XXXXXX") {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) throwFileError(target);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }

    void write(ByteView contents) {
        std::size_t done = 0;
        while (done < contents.size()) {
            const ssize_t wrote = ::write(fd_, contents.data() + done, contents.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) throwFileError(path_);
            done += static_cast<std::size_t>(wrote);
        }
    }

    void commitAs(const std::string& target) {
        // mkstemp makes the file private; a downloaded file gets the permissions of any new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_, 0666 & ~mask) != 0) throwFileError(path_);
        if (::fsync(fd_) != 0) throwFileError(path_);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throwFileError(path_);
        if (::rename(path_.c_str(), target.c_str()) != 0) throwFileError(target);
        committed_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

void writeFileAtomically(const std::string& path, ByteView contents) {
    TemporaryFile temporary(path);
    temporary.write(contents);
    temporary.commitAs(path);
    // The rename itself survives a crash only once the folder is on disk; failing that is not fatal.
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

}  // namespace catverify
