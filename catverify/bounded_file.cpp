#include "catverify/bounded_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "catverify/errors.h"

namespace catverify {
namespace {

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    // A close error cannot change bytes already read, so it is ignored.
    ~ReadOnlyFile() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Room for the expected size up front, so a full-size catalogue is read without regrowing.
std::size_t initialCapacity(int fd, std::size_t maximum) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
    return std::min(static_cast<std::size_t>(info.st_size) + 1, maximum);
}

}  // namespace

Bytes boundedFile(const std::string& path, std::int64_t limit) {
    if (limit < 0) throw TrustError("Catalogue file bounds");
    ReadOnlyFile file(path);
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    const std::size_t maximum = static_cast<std::size_t>(limit) + 1;
    Bytes data;
    data.reserve(initialCapacity(file.fd(), maximum));
    constexpr std::size_t chunk = 64 * 1024;
    while (data.size() < maximum) {
        const std::size_t want = std::min(chunk, maximum - data.size());
        const std::size_t used = data.size();
        data.resize(used + want);
        const ssize_t got = ::read(file.fd(), data.data() + used, want);
        if (got < 0) {
            if (errno == EINTR) {
                data.resize(used);
                continue;
            }
            throw std::system_error(errno, std::generic_category(), path);
        }
        data.resize(used + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    if (data.size() > static_cast<std::size_t>(limit)) throw TrustError("Catalogue file bounds");
    return data;
}

}  // namespace catverify
