// Registry values the OS functions and the driver channel read: the stored
// OS version text of the utility settings key, the system's build-lab text,
// and the diagnostic-enable signature, in any type and size.
//
// Input:
//   byte 0      bit 0: the utility settings key exists; bit 1: the vendor key
//               exists (the fallback settings key goes beneath it); bit 2:
//               also store a new OS version text and read it back
//   then        four values, each a presence byte (bit 0), a type byte and
//               value bytes (fuzz::ValueBytes): OSVERSION, BuildLabEx,
//               BuildLab, DiagEnableSignature
//   then        the caller's size for API_GetOSVersion (16 bits) and, with
//               bit 2, the new text (value bytes)
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

namespace dc = driver_contract;

constexpr char16_t kSettingsKey[] = u"SOFTWARE\\WOW6432Node\\Norvane\\Norvane Ethernet Diagnostic Utility";
constexpr char16_t kVendorKey[] = u"SOFTWARE\\WOW6432Node\\Norvane";
constexpr char16_t kFallbackKey[] = u"SOFTWARE\\WOW6432Node\\Norvane\\NorVane Ehternet Diagnostic Utility";
constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr size_t kBuildLabBytes = 518;

using fuzz::ReadValue;
using fuzz::Value;

void CheckGetOsVersion(sim::Machine& machine, const std::optional<std::vector<uint8_t>>& stored, bool keyAvailable,
                       uint32_t size) {
  fuzz::GuardedBuffer data(size, 0x5A);
  const size_t boxes = machine.MessageBoxes().size();
  int result = API_GetOSVersion(data.data(), &size);
  FUZZ_CHECK(data.GuardsIntact(), "API_GetOSVersion wrote outside the caller's buffer");
  if (!keyAvailable) {
    FUZZ_CHECK(result == 0 && data.UntouchedFrom(0), "no settings key: 0 and nothing written");
    return;
  }
  if (!stored) {
    FUZZ_CHECK(result == 2 && data.UntouchedFrom(0), "a value never written: 2 and nothing written");
    return;
  }
  if (size <= stored->size()) {
    FUZZ_CHECK(result == 0 && data.UntouchedFrom(0), "a value that does not fit: 0 and nothing written");
    FUZZ_CHECK(machine.MessageBoxes().size() == boxes + 1 &&
                   machine.MessageBoxes().back().text == u"RegBufSize was not enough",
               "the buffer-size message box");
    return;
  }
  FUZZ_CHECK(result == 1, "a value that fits is read");
  FUZZ_CHECK(fuzz::SameBytes(data.data(), stored->data(), stored->size()), "the value's bytes");
  FUZZ_CHECK(data.UntouchedFrom(stored->size()), "bytes after the value were written");
}

void CheckBuildLab(const Value& buildLabEx, const Value& buildLab) {
  fuzz::GuardedBuffer data(kBuildLabBytes, 0x5A);
  uint32_t size = 0xFFFFFFFFu;
  int result = API_CheckOSVersion(data.data(), &size);
  FUZZ_CHECK(data.GuardsIntact(), "API_CheckOSVersion wrote past the 518 bytes");
  const Value* read = buildLabEx.present ? &buildLabEx : buildLab.present ? &buildLab : nullptr;
  if (read == nullptr) {
    FUZZ_CHECK(result == 0 && size == kBuildLabBytes && data.UntouchedFrom(0), "no build lab: 0, size 518");
    return;
  }
  FUZZ_CHECK(result == 1, "a build lab value is read");
  const std::vector<uint8_t>& value = read->bytes;
  if (value.size() <= kBuildLabBytes) {
    FUZZ_CHECK(size == value.size() && fuzz::SameBytes(data.data(), value.data(), value.size()) &&
                   data.UntouchedFrom(value.size()),
               "the whole value, its size");
  } else {
    FUZZ_CHECK(size == kBuildLabBytes && fuzz::SameBytes(data.data(), value.data(), kBuildLabBytes - 2) &&
                   data.data()[kBuildLabBytes - 2] == 0 && data.data()[kBuildLabBytes - 1] == 0,
               "a long value is cut and terminated");
  }
}

void CheckSignature(sim::Machine& machine, bool settingsKey, const Value& signature) {
  uint32_t expected = dc::kDefaultDiagEnableSignature;
  if (settingsKey && signature.present && signature.bytes.size() == 4) {
    std::memcpy(&expected, signature.bytes.data(), 4);
  }
  // Without a channel the probe still goes out, with the signature as data.
  const size_t mark = machine.Trace().Events().size();
  FUZZ_CHECK(IsUsbDevice() == 0, "no channel, no answer");
  const auto& events = machine.Trace().Events();
  FUZZ_CHECK(events.size() > mark, "the probe was not sent");
  const sim::TraceEvent& probe = events.back();
  uint32_t sent = 0;
  FUZZ_CHECK(probe.kind == "ioctl" && probe.input.size() >= 12, "the probe request");
  std::memcpy(&sent, probe.input.data() + dc::kOidRequestHeaderVista, 4);
  FUZZ_CHECK(sent == expected, "signature " + std::to_string(sent) + ", expected " + std::to_string(expected));
}

fuzz::ReusedMachine& Machine() {
  static fuzz::ReusedMachine machine([] { return sim::EmptyScenario(); });
  return machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::ReusedMachine& reused = Machine();
  sim::Machine& machine = reused.Begin();

  const uint8_t keys = in.U8();
  const bool settingsKey = keys & 1;
  const bool vendorKey = settingsKey || (keys & 2);
  const bool storeNew = keys & 4;
  // The fallback key is created beneath the vendor key, and goes with it.
  if (vendorKey) reused.CreateKey(kVendorKey);
  if (settingsKey) reused.CreateKey(kSettingsKey);
  const char16_t* settingsPath = settingsKey ? kSettingsKey : kFallbackKey;

  Value osVersion = ReadValue(in);
  Value buildLabEx = ReadValue(in);
  Value buildLab = ReadValue(in);
  Value signature = ReadValue(in);
  if (vendorKey) reused.PlaceValue(settingsPath, u"OSVERSION", osVersion);
  reused.PlaceValue(kCurrentVersionKey, u"BuildLabEx", buildLabEx);
  reused.PlaceValue(kCurrentVersionKey, u"BuildLab", buildLab);
  if (settingsKey) reused.PlaceValue(kSettingsKey, u"DiagEnableSignature", signature);

  std::optional<std::vector<uint8_t>> stored;
  if (vendorKey && osVersion.present) stored = osVersion.bytes;
  CheckGetOsVersion(machine, stored, vendorKey, in.U16());
  CheckBuildLab(buildLabEx, buildLab);
  CheckSignature(machine, settingsKey, signature);

  if (storeNew) {
    std::vector<uint8_t> text = fuzz::ValueBytes(in);
    uint32_t length = static_cast<uint32_t>(text.size());
    text.reserve(1);  // a real pointer even for an empty text
    int result = API_SetOSVersion(text.data(), &length);
    FUZZ_CHECK(result == (vendorKey ? 1 : 0), "the text is stored where a settings key can be had");
    if (result == 1) {
      const sim::Registry::Value* value = machine.Registry().GetValue(settingsPath, u"OSVERSION");
      FUZZ_CHECK(value != nullptr && value->type == os::REG_SZ && value->data == text, "stored as given, REG_SZ");
      CheckGetOsVersion(machine, text, true, length + 1);
    }
  }
  reused.End();
  return 0;
}
