// The trace: what the library did on the machine, held in a bounded ring and
// optionally appended to a JSON-lines file (docs/scenario-format.md).
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "sim/machine.h"
#include "sim/text.h"
#include "util/text_encoding.h"

namespace sim {

namespace {

// The quotes belong to the result, because JSON has no hexadecimal numbers: 255 gives "0xff" in
// quotes. The longest text is 12 characters, which fits the buffer with its terminator.
std::string HexNumber(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "\"0x%x\"", value);
  return text;
}

}  // namespace

// The caller must hold mutex_, which is not recursive, so locking here would deadlock. The oldest
// events leave first, and each one is counted.
void Trace::DropOverflow() {
  while (events_.size() > capacity_) {
    events_.pop_front();
    ++dropped_;
  }
}

// The file is written before the ring is touched, so events the ring later drops are still on
// disk. If the file cannot be opened, the event is kept in memory all the same.
void Trace::Record(TraceEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!jsonPath_.empty()) {
    if (std::FILE* file = std::fopen(jsonPath_.c_str(), "a")) {
      // The text has to be made before the event is moved into the ring below.
      std::string line = ToJson(event);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
  if (capacity_ == 0) {
    ++dropped_;
    return;
  }
  events_.push_back(std::move(event));
  DropOverflow();
}

// Returns copies made under the lock, so later recording does not disturb the caller's list.
std::vector<TraceEvent> Trace::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<TraceEvent>(events_.begin(), events_.end());
}

std::vector<TraceEvent> Trace::OfKind(std::string_view kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TraceEvent> found;
  for (const TraceEvent& event : events_) {
    if (event.kind == kind) found.push_back(event);
  }
  return found;
}

size_t Trace::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

// Capacity and the output file stay as they were.
void Trace::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  dropped_ = 0;
}

// Shrinking takes effect at once: with 10 events held, a capacity of 4 drops the 6 oldest and adds
// 6 to the dropped count.
void Trace::SetCapacity(size_t events) {
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_ = events;
  DropOverflow();
}

size_t Trace::Capacity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_;
}

uint64_t Trace::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void Trace::AppendTo(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty path switches file output off, since Record tests for it.
  jsonPath_ = path;
  if (path.empty()) return;
  // A file that already holds events (an earlier run appending to it) has
  // its header line already.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && status.st_size > 0) return;
  if (std::FILE* file = std::fopen(path.c_str(), "a")) {
    std::string line = HeaderJson();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

std::string Trace::HeaderJson() {
  return "{\"format\":\"lanoric-trace\",\"version\":" + std::to_string(kFormatVersion) + "}";
}

// JsonQuoted brings its own quotes and HexNumber does too, whereas the HexBytes fields get theirs
// here. Codes and OIDs are thus strings, while results, errors and times are plain decimal
// numbers.
std::string Trace::ToJson(const TraceEvent& event) {
  std::string json = "{\"kind\":" + lanoric::JsonQuoted(event.kind);
  json += ",\"code\":" + HexNumber(event.code);
  json += ",\"oid\":" + HexNumber(event.oid);
  json += ",\"input\":\"" + HexBytes(event.input.data(), event.input.size()) + "\"";
  json += ",\"output\":\"" + HexBytes(event.output.data(), event.output.size()) + "\"";
  json += ",\"result\":" + std::to_string(event.result);
  json += ",\"last_error\":" + std::to_string(event.lastError);
  json += ",\"text\":" + lanoric::JsonQuoted(event.text);
  json += ",\"time_ms\":" + std::to_string(event.timeMs);
  json += ",\"adapter\":" + std::to_string(event.adapter);
  json += ",\"detail\":" + lanoric::JsonQuoted(event.detail);
  json += "}";
  return json;
}

}  // namespace sim
