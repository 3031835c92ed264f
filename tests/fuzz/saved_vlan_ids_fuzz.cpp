// The VLAN ids the library reads back: the pairs saved in VIDTmp.txt (lines
// of any length, text that is no GUID, ids of any size or sign) and the
// VlanID value of the current adapter's driver key in any type and size.
//
// Input:
//   byte 0      the count ReadFileGuidAndVID is asked for, minus 4 (-4 to 251)
//   then one value (fuzz::ReadValue: a presence byte, a type byte and value
//   bytes): VlanID of the built-in VLAN adapter
//   the rest    the content of VIDTmp.txt
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "fuzz/fuzz_support.h"
#include "sim/device_inventory.h"

namespace {

constexpr size_t kVlan = 4;
constexpr size_t kSlots = 260;

// The file lives in the current directory: a directory of the target's own.
void EnterOwnDirectory() {
  static const bool entered = [] {
    auto path = std::filesystem::temp_directory_path() / ("lanoric-fuzz-vlan-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return ::chdir(path.c_str()) == 0;
  }();
  FUZZ_CHECK(entered, "the target's directory");
}

// The lines of the file that are a GUID string, a comma and a decimal id
// from 0 to 4094, as the library must take them.
size_t WholePairs(const std::vector<uint8_t>& content, size_t count) {
  size_t pairs = 0;
  std::string line;
  auto finish = [&] {
    std::string text = line.substr(0, 260);
    line.clear();
    const size_t comma = text.find(',');
    if (comma != 38 || text[0] != '{' || text[37] != '}') return;
    for (size_t i = 1; i < 37; ++i) {
      const char c = text[i];
      const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
      if (hyphen ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return;
    }
    size_t at = comma + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value <= 4094) {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
    if (digits == 0 || value > 4094 || (negative && value != 0)) return;
    ++pairs;
  };
  for (uint8_t byte : content) {
    if (pairs >= count) break;
    if (byte == '\n') {
      finish();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  if (!line.empty() && pairs < count) finish();
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterOwnDirectory();
  fuzz::Input in(data, size);
  fuzz::ReusedMachine& reused = fuzz::BuiltInMachine();
  sim::Machine& machine = reused.Begin();
  const int count = static_cast<int>(in.U8()) - 4;
  fuzz::Value vlanId = fuzz::ReadValue(in);
  const std::vector<uint8_t> content = in.Rest();

  if (std::FILE* file = std::fopen("VIDTmp.txt", "wb")) {
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
  static LanoricGuid guids[kSlots + 1];
  static uint16_t ids[kSlots + 1];
  std::memset(guids, 0xA5, sizeof guids);
  std::memset(ids, 0xA5, sizeof ids);
  const int read = ReadFileGuidAndVID(count, guids, ids);
  FUZZ_CHECK(read == 1, "result " + std::to_string(read));
  const size_t expected = count <= 0 ? 0 : WholePairs(content, static_cast<size_t>(count));
  size_t filled = 0;
  while (filled <= kSlots && ids[filled] != 0xA5A5) ++filled;
  FUZZ_CHECK(filled == expected, "pairs read " + std::to_string(filled) + ", whole pairs " + std::to_string(expected));
  for (size_t i = 0; i < filled; ++i) FUZZ_CHECK(ids[i] <= 4094, "id " + std::to_string(ids[i]));
  FUZZ_CHECK(fuzz::SameBytes(&guids[filled], std::vector<uint8_t>(sizeof(LanoricGuid), 0xA5).data(), sizeof(LanoricGuid)),
             "a GUID past the pairs");
  std::remove("VIDTmp.txt");

  const sim::DeviceNode* node = machine.Inventory().FindByGuid(machine.GetScenario().adapters[kVlan].guid);
  FUZZ_CHECK(node != nullptr, "the built-in VLAN adapter");
  const std::u16string driverKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + node->adapter.driverKey;
  if (vlanId.present) reused.SetValue(driverKey, u"VlanID", vlanId.type, vlanId.bytes);
  FUZZ_CHECK(API_Open() == 1, "open");
  static AdapterList list;
  FUZZ_CHECK(API_GetAdapterList_W(&list) == 1, "list");
  FUZZ_CHECK(API_SetCurrAdaptIdx(static_cast<int>(kVlan)) == 1, "select");
  uint16_t id = 0xBEEF;
  const int got = API_GetVID(&id);
  FUZZ_CHECK(got == 0 || got == 1, "result " + std::to_string(got));
  if (got == 1) FUZZ_CHECK(id <= 4094, "an id above 4094 answered as read");
  if (!vlanId.present) FUZZ_CHECK(got == 1 && id == 10, "the built-in id");
  API_Close();
  reused.End();
  return 0;
}
