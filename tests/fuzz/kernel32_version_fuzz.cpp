// kernel32.dll's version resource as the driver-generation rule reads it:
// the file version text (any units, dots or none, numbers of any length),
// its translation pair, a missing resource, and GetVersionEx's numbers.
//
// Input:
//   byte 0      bit 0: no version resource; bit 1: GetVersionEx fails;
//               bit 2: a translation pair from the input
//   byte 1      GetVersionEx's major.minor (a row of kReleases)
//   then        with bit 2, language and code page (16 bits each); a length
//               byte and that many UTF-16 units of version text
#include <cstdlib>
#include <string>

#include "channel/os_generation.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Release {
  uint32_t major, minor;
};
constexpr Release kReleases[] = {{5, 1}, {5, 2}, {6, 0}, {6, 1}, {6, 2}, {6, 3}, {10, 0}, {4, 9}};

// The generation the rule gives: kernel32's major number above 9 first, then
// GetVersionEx's numbers.
lanoric::DriverGeneration Expected(const sim::OsFacts& facts) {
  bool win10 = false;
  if (facts.kernel32HasVersionResource) {
    std::u16string text = facts.kernel32FileVersion.substr(0, facts.kernel32FileVersion.find(u'\0'));
    size_t first = text.find(u'.');
    if (first != std::u16string::npos && text.find(u'.', first + 1) != std::u16string::npos) {
      // The major number goes through the C library's conversion, one byte
      // per unit (the low byte).
      std::string narrow;
      for (char16_t unit : text.substr(0, first)) narrow.push_back(static_cast<char>(unit & 0xFF));
      win10 = static_cast<int>(std::strtol(narrow.c_str(), nullptr, 10)) > 9;
    }
  }
  if (win10) return lanoric::DriverGeneration::Gen640;
  if (facts.getVersionExFails) return lanoric::DriverGeneration::Gen5x;
  if (facts.versionMajor >= 6 && facts.versionMinor > 1) return lanoric::DriverGeneration::Gen630;
  if (facts.versionMajor > 5) return lanoric::DriverGeneration::Gen60;
  return lanoric::DriverGeneration::Gen5x;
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
  const sim::OsFacts original = machine.Os();

  sim::OsFacts& facts = machine.Os();
  const uint8_t flags = in.U8();
  facts.kernel32HasVersionResource = !(flags & 1);
  facts.getVersionExFails = flags & 2;
  const Release& release = in.Pick(kReleases);
  facts.versionMajor = release.major;
  facts.versionMinor = release.minor;
  if (flags & 4) {
    facts.kernel32Language = in.U16();
    facts.kernel32CodePage = in.U16();
  }
  facts.kernel32FileVersion = in.Units(in.U8());

  const size_t boxes = machine.MessageBoxes().size();
  lanoric::DriverGeneration generation = lanoric::CurrentDriverGeneration();
  FUZZ_CHECK(generation == Expected(facts), "generation " + std::to_string(static_cast<int>(generation)) +
                                                " for version text " + fuzz::Narrow(facts.kernel32FileVersion));
  if (!facts.kernel32HasVersionResource) {
    FUZZ_CHECK(machine.MessageBoxes().size() == boxes + 1 &&
                   machine.MessageBoxes().back().text == u"GetFileVersionInfoSize fail!",
               "the missing resource is shown once");
  } else {
    FUZZ_CHECK(machine.MessageBoxes().size() == boxes, "a message box for a readable resource");
  }
  machine.Os() = original;
  reused.End();
  return 0;
}
