// End-to-end checks written against the public header alone, built twice:
// in the Linux suite on the simulated machine, and in the Wine tier's driver
// program on the real Win32 backend against the kernel-mode build of the
// device model. Each build supplies the fixture's machine: the built-in
// default machine with the edits a test asks for, on a virtual clock, and
// the library as freshly loaded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "api/lanoric.h"

// A literal of the header's wide-character type.
#ifdef _WIN32
#define END_TO_END_TEXT(text) L##text
#else
#define END_TO_END_TEXT(text) u##text
#endif

namespace end_to_end {

// The default machine's adapters by slot.
inline constexpr int kRevA = 0;  // PCI Express, chip rev-a
inline constexpr int kRevB = 1;  // PCI Express, chip rev-b (PHY OCP, extended registers)
inline constexpr int kUsb = 2;   // USB adapter usb-a
inline constexpr int kAdapters = 5;

// What a test changes in the default machine before it starts it.
struct MachineEdits {
  bool refuseDiagnostics = false;  // the miniport expects another diagnostic-enable signature
  bool unbindAll = false;          // no adapter is bound to the protocol driver
  int absentAdapter = -1;          // this card is removed
  int adapterWithoutEeprom = -1;   // no EEPROM is fitted on this card
};

class EndToEnd : public ::testing::Test {
 protected:
  void TearDown() override { API_Close(); }
  // Starts the default machine with `edits` (the channel closed, the library
  // reset).
  void Start();
  // Starts it, opens the channel, lists the adapters and selects `index`.
  void StartAndSelect(int index, int expected = 1);
  // Milliseconds the library has slept since the machine started.
  uint64_t SleptMs();

  MachineEdits edits;
};

}  // namespace end_to_end
