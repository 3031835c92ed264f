// The driver key's values, the INF text its "InfPath" names, and IPv4
// address text: the instance GUID the search compares (of the device before
// the current one and of the current one), the instance and component ids
// copied into 518-byte buffers, a driver fact copied into its 260-unit field,
// the [SourceDisksFiles] line the driver information reports, in any type,
// size and text.
//
// Input:
//   byte 0      bit 0: Windows XP (the third line of the section), else 10;
//               bits 1-2: the adapter selected, 1 to 4 of the built-in
//               machine's five (the one before it is "the other device")
//   then        five values (fuzz::ReadValue): the other device's and the
//               current device's NetCfgInstanceId, DeviceInstanceID,
//               ComponentId, DriverDesc
//   then        a length byte and that many bytes of IPv4 text, parsed alone
//   then        the rest: the current device's INF text
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "fuzz/fuzz_support.h"
#include "info/ipv4_text.h"
#include "platform/platform.h"
#include "sim/device_inventory.h"
#include "sim/inf_file.h"
#include "util/process_state.h"

namespace {

constexpr char16_t kClassKeyPrefix[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr size_t kValueBytes = 518;
constexpr size_t kIdUnits = LANORIC_DRIVER_VALUE_CHARS;
constexpr size_t kFieldUnits = LANORIC_DRIVER_INFO_CHARS;

using fuzz::ReadValue;
using fuzz::Value;

// A string value as a reader offering `maxBytes` sees it: nothing when
// missing or longer, else cut at its first terminator.
std::optional<std::u16string> ReadText(sim::Machine& machine, const std::u16string& key, const char16_t* name,
                                       size_t maxBytes) {
  const sim::Registry::Value* value = machine.Registry().GetValue(key, name);
  if (value == nullptr || value->data.size() > maxBytes) return std::nullopt;
  return fuzz::CutAtTerminator(value->data);
}

bool Matches(const std::optional<std::u16string>& stored, const std::u16string& guid) {
  return stored && !guid.empty() && stored->compare(0, guid.size(), guid) == 0;
}

// The first file the section gives, as the library must report it.
std::u16string ExpectedSourceFile(const std::string& text, bool xp, bool* opens) {
  sim::InfFile inf;
  sim::InfParseError error;
  *opens = sim::ParseInf(text, &inf, &error) && inf.IsWin4Style();
  if (!*opens) return u"";
  const size_t section = inf.SectionIndex(u"SourceDisksFiles");
  if (section == SIZE_MAX) return u"";
  const std::vector<sim::InfLine>& lines = inf.sections[section].lines;
  const size_t at = xp ? 2 : 0;
  if (at >= lines.size()) return u"";
  const sim::InfLine& line = lines[at];
  const std::u16string key = line.hasKey ? line.key : (line.fields.empty() ? u"" : line.fields[0]);
  if (!line.hasKey && line.fields.empty()) return u"";
  // The whole key must fit the field; the caller's string ends at its first
  // terminator.
  if (key.size() >= kFieldUnits) return u"";
  return key.substr(0, key.find(u'\0'));
}

void CheckId(sim::Machine& machine, const std::u16string& key, const char16_t* name, bool found,
             int (*read)(LanoricWChar*)) {
  fuzz::GuardedBuffer buffer(kIdUnits * 2, 0x77);
  const int result = read(reinterpret_cast<LanoricWChar*>(buffer.data()));
  FUZZ_CHECK(buffer.GuardsIntact(), "an id reader wrote past the caller's 518 bytes");
  std::optional<std::u16string> stored = ReadText(machine, key, name, kValueBytes);
  if (!found || !stored || stored->size() >= kIdUnits) {
    FUZZ_CHECK(result == 0 && buffer.UntouchedFrom(0), "no id: 0 and nothing written");
    return;
  }
  FUZZ_CHECK(result == 1, "the id is read");
  const std::vector<uint8_t> expected = fuzz::Utf16Bytes(*stored, true);
  FUZZ_CHECK(fuzz::SameBytes(buffer.data(), expected.data(), expected.size()), "the id, terminated");
}

void CheckIpv4Text(const std::vector<uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const std::optional<std::array<uint8_t, 4>> parsed = lanoric::ParseIpv4Text(std::string_view(text));
  const std::string cut = text.substr(0, text.find('\0'));
  FUZZ_CHECK(lanoric::ParseIpv4Text(std::u16string(cut.begin(), cut.end())) == parsed, "both forms agree");
  if (!parsed) return;
  // A whole address is four parts of one to three digits, each the number
  // stored.
  size_t part = 0;
  size_t start = 0;
  for (size_t i = 0; i <= cut.size(); ++i) {
    if (i < cut.size() && cut[i] != '.') {
      FUZZ_CHECK(cut[i] >= '0' && cut[i] <= '9', "only digits and dots in a whole address");
      continue;
    }
    FUZZ_CHECK(part < 4, "at most four numbers");
    const std::string digits = cut.substr(start, i - start);
    FUZZ_CHECK(!digits.empty() && digits.size() <= 3, "one to three digits a part");
    FUZZ_CHECK(std::stoi(digits) == (*parsed)[part], "part " + std::to_string(part) + " of " + cut);
    ++part;
    start = i + 1;
  }
  FUZZ_CHECK(part == 4, "four numbers in a whole address");
}

fuzz::ReusedMachine& MachineFor(bool xp) {
  static fuzz::ReusedMachine modern([] { return sim::DefaultScenario(); });
  static fuzz::ReusedMachine old([] {
    sim::Scenario scenario = sim::DefaultScenario();
    sim::ApplyWindowsRelease("xp", &scenario.os);
    return scenario;
  });
  return xp ? old : modern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t first = in.U8();
  const bool xp = first & 1;
  const size_t index = 1 + ((first >> 1) & 3);
  fuzz::ReusedMachine& reused = MachineFor(xp);
  sim::Machine& machine = reused.Begin();
  const sim::AdapterSpec& other = machine.GetScenario().adapters[index - 1];
  const sim::AdapterSpec& adapter = machine.GetScenario().adapters[index];
  const std::u16string otherKey = kClassKeyPrefix + other.driverKey;
  const std::u16string key = kClassKeyPrefix + adapter.driverKey;

  reused.PlaceValue(otherKey, u"NetCfgInstanceId", ReadValue(in));
  reused.PlaceValue(key, u"NetCfgInstanceId", ReadValue(in));
  reused.PlaceValue(key, u"DeviceInstanceID", ReadValue(in));
  reused.PlaceValue(key, u"ComponentId", ReadValue(in));
  reused.PlaceValue(key, u"DriverDesc", ReadValue(in));
  CheckIpv4Text(in.Bytes(in.U8()));
  const std::vector<uint8_t> infBytes = in.Rest();
  const std::string infText(infBytes.begin(), infBytes.end());
  const std::string number = std::to_string(7 + index);
  const std::u16string infName = u"oem" + std::u16string(number.begin(), number.end()) + u".inf";
  const std::string original = *machine.Inventory().FindInfFile(infName);
  machine.Inventory().AddInfFile(infName, infText);

  fuzz::ListAdaptersOnce();
  FUZZ_CHECK(API_SetCurrAdaptIdx(static_cast<int>(index)) == 1, "the adapter is selected");

  // The search: the other device answers first when its instance GUID
  // begins with the current adapter's, else the current device does.
  const std::u16string guid = adapter.guid;
  const auto otherId = ReadText(machine, otherKey, u"NetCfgInstanceId", kValueBytes);
  const auto ownId = ReadText(machine, key, u"NetCfgInstanceId", kValueBytes);
  // Devices before the other one keep their own GUIDs, which differ.
  const bool otherAnswers = Matches(otherId, guid);
  const bool found = otherAnswers || Matches(ownId, guid);
  const std::u16string& answeringKey = otherAnswers ? otherKey : key;

  CheckId(machine, answeringKey, u"DeviceInstanceID", found, API_GetDeviceInstanceID);
  CheckId(machine, answeringKey, u"ComponentId", found, API_GetComponentID);
  const size_t boxes = (otherId ? 0 : 1) + (ownId || otherAnswers ? 0 : 1);
  FUZZ_CHECK(machine.MessageBoxes().size() == 2 * boxes, "\"Open fail\" once per unreadable instance GUID per call");

  fuzz::GuardedBuffer record(sizeof(DriverInfo), 0x77);
  auto* info = reinterpret_cast<DriverInfo*>(record.data());
  const int result = API_GetDriverInfo_W(info);
  FUZZ_CHECK(record.GuardsIntact(), "API_GetDriverInfo_W wrote past the record");
  if (!found) {
    FUZZ_CHECK(result == 0 && record.UntouchedFrom(0), "no device: 0 and nothing written");
  } else {
    FUZZ_CHECK(result == 1, "the device was found");
    const auto desc = ReadText(machine, answeringKey, u"DriverDesc", kValueBytes);
    const uint8_t* field = record.data() + offsetof(DriverInfo, DriverDesc);
    if (desc && desc->size() < kFieldUnits) {
      const std::vector<uint8_t> expected = fuzz::Utf16Bytes(*desc, true);
      FUZZ_CHECK(fuzz::SameBytes(field, expected.data(), expected.size()), "the description, terminated");
    } else {
      FUZZ_CHECK(std::all_of(field, field + kFieldUnits * 2, [](uint8_t b) { return b == 0x77; }),
                 "a description that does not fit leaves its field alone");
    }
    if (!otherAnswers) {
      bool opens = false;
      const std::u16string expected = ExpectedSourceFile(infText, xp, &opens);
      const uint8_t* source = record.data() + offsetof(DriverInfo, SourceFile);
      if (opens) {
        std::vector<uint8_t> bytes = fuzz::Utf16Bytes(expected, false);
        bytes.resize(kFieldUnits * 2, 0);
        FUZZ_CHECK(fuzz::SameBytes(source, bytes.data(), bytes.size()),
                   "the source file " + fuzz::Narrow(expected) + ", the rest of its field cleared; got " +
                       fuzz::Narrow(fuzz::CutAtTerminator(std::vector<uint8_t>(source, source + kFieldUnits * 2))));
      } else {
        FUZZ_CHECK(std::all_of(source, source + kFieldUnits * 2, [](uint8_t b) { return b == 0x77; }),
                   "an INF that does not open leaves the source field alone");
      }
    }
  }
  machine.Inventory().AddInfFile(infName, original);
  reused.End();
  return 0;
}
