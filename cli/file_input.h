// Reading a file named on the command line whose size is fixed by what it
// holds (a frame, a flash record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// What a file must be: `least` to `most` bytes. The texts complete the
// messages: "holds N bytes; <sizeRule>" and "did not read as <whole>".
struct SizedFile {
  size_t least;
  size_t most;
  std::string sizeRule;
  std::string whole;
};

// Reads `path` into `bytes` when it is a regular file of an allowed size.
// The file is opened first (without blocking, so a FIFO or device does not
// hold the open up) and checked on the open descriptor, so that what is
// checked is what is read; a file that changed after the check and does not
// read to an allowed size is refused too. On failure `error` says why.
bool ReadSizedFile(const std::string& path, const SizedFile& rule, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace cli
