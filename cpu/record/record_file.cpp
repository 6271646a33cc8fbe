// Writing records: whole or not at all, so that one failure never misaligns the records after it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "record.h"

namespace zo {
namespace {

// Creates the directory and every missing parent; errno is set when it fails.
bool make_directories(const std::string &dir) {
  for (size_t i = 1; i <= dir.size(); i++) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

bool write_all(int fd, const void *data, uint64_t n) {
  const uint8_t *p = (const uint8_t *)data;
  while (n) {
    ssize_t k = write(fd, p, n > (1u << 30) ? (1u << 30) : n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    p += k;
    n -= (uint64_t)k;
  }
  return true;
}

bool write_record(int fd, const RecHeader &h, const ZoTraceRegs &regs, const uint8_t *events, uint64_t length) {
  return write_all(fd, &h, sizeof h) && write_all(fd, &regs, sizeof regs) && (length == 0 || write_all(fd, events, length));
}

// A process's first record replaces the file: written aside, then renamed over it.
bool replace_file(const std::string &path, const RecHeader &h, const ZoTraceRegs &regs, const uint8_t *events,
                  uint64_t length) {
  std::string temporary = path + ".part." + std::to_string((long)getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_record(fd, h, regs, events, length);
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

// Later records are appended; any failure cuts the file back to where this record began.
bool append_file(const std::string &path, const RecHeader &h, const ZoTraceRegs &regs, const uint8_t *events,
                 uint64_t length) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  bool ok = write_record(fd, h, regs, events, length);
  int saved = errno;
  if (!ok && ftruncate(fd, st.st_size) != 0) {}  // nothing more can be done for the file
  if (close(fd) != 0 && ok) {
    saved = errno;
    ok = false;
    if (truncate(path.c_str(), st.st_size) != 0) {}
  }
  errno = saved;
  return ok;
}

}  // namespace

void record_write(const RecordTarget *entry, bool *file_written, const RecHeader &header,
                  const ZoTraceRegs &entry_regs, const uint8_t *events, uint64_t length) {
  std::string dir = record_settings.dir;
  char name[40];
  snprintf(name, sizeof name, "/%#llx.rec", (unsigned long long)entry->offset);
  std::string path = dir + name;
  bool ok = make_directories(dir) && (*file_written ? append_file(path, header, entry_regs, events, length)
                                                    : replace_file(path, header, entry_regs, events, length));
  if (!ok) {
    fprintf(stderr, "Record: %s: %s\n", path.c_str(), strerror(errno));
    return;
  }
  *file_written = true;
}

}  // namespace zo
