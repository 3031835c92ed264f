/*
 * Reads a whole file through one descriptor: open, check type and size, then read until the end,
 * an error or a full buffer. The number of bytes that really arrived decides whether the contents
 * are accepted. After a successful open no branch returns early, so the descriptor gets closed.
 */
#include "cli/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

bool ReadSizedFile(const std::string& path, const SizedFile& rule, std::vector<uint8_t>* bytes, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  struct stat facts {};
  bool ok = ::fstat(fd, &facts) == 0;
  if (!ok) {
    *error = "cannot read \"" + path + "\": " + std::strerror(errno);
  } else if (!S_ISREG(facts.st_mode)) {
    *error = "\"" + path + "\" is not a regular file";
    ok = false;
  } else if (facts.st_size < static_cast<off_t>(rule.least) || facts.st_size > static_cast<off_t>(rule.most)) {
    *error = "\"" + path + "\" holds " + std::to_string(facts.st_size) + " bytes; " + rule.sizeRule;
    ok = false;
  }
  if (ok) {
    // One byte more than the largest allowed, so that a file grown since the
    // check shows.
    bytes->assign(rule.most + 1, 0);
    size_t total = 0;
    for (;;) {
      const ssize_t got = ::read(fd, bytes->data() + total, bytes->size() - total);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      total += static_cast<size_t>(got);
      // A full buffer already means one byte too many. Reading on would ask for zero bytes.
      if (total == bytes->size()) break;
    }
    if (total < rule.least || total > rule.most) {
      *error = "\"" + path + "\" did not read as " + rule.whole;
      ok = false;
    }
    bytes->resize(total);
  }
  ::close(fd);
  return ok;
}

}  // namespace cli
