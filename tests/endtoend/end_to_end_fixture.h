// End-to-end checks written against the public header alone, built twice:
// in the Linux suite on the simulated machine, and in the Wine tier's driver
// program on the real Win32 backend against the kernel-mode build of the
// device model. Each build supplies the fixture's machine: the built-in
// default machine with the edits a test asks for, on a virtual clock, and
// the library as freshly loaded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/lanoric.h"
#include "sim/nic/device_model.h"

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
  // The wire beyond a port. A cable to another adapter (peerSet) has two
  // ends: the far port leads back here.
  struct Wire {
    int adapter;
    nic::WireConfig wire;
  };
  std::vector<Wire> wires;
  // A fault on a pair of an adapter's cable, as its cable test finds it.
  struct CableFault {
    int adapter;
    uint32_t pair;  // 0 to 3: pairs A to D
    nic::CablePairStatus status;
    uint8_t metres;
  };
  std::vector<CableFault> cableFaults;
  // A frame that reaches an adapter from elsewhere on its wire, `atMs` after
  // the machine started.
  struct ForeignFrame {
    int adapter;
    uint32_t atMs;
    std::vector<uint8_t> bytes;
  };
  std::vector<ForeignFrame> foreignFrames;
  // Another row of the chip table in a slot.
  struct Chip {
    int adapter;
    const char* chip;
  };
  std::vector<Chip> chips;
  int adapterWithoutRamCode = -1;     // the PHY's SRAM holds no RAM code
  int greenPowerOnAdapter = -1;       // its PHY starts with green power saving on
  int adapterWithoutInterrupts = -1;  // the chip raises no interrupt
  int linkDownAdapter = -1;           // no cable in this port
  // The link partner of a port offers only this speed (Mbit/s).
  struct LinkSpeed {
    int adapter;
    uint16_t mbps;
  };
  std::vector<LinkSpeed> linkSpeeds;
};

// A frame the device model moved since the last look.
struct SeenFrame {
  int adapter;
  nic::FrameEvent event;
  std::vector<uint8_t> bytes;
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
  // The frames the model moved since the machine started or the last call,
  // oldest first; a test fails when the machine's log lost any of them.
  std::vector<SeenFrame> TakeFrames();

  MachineEdits edits;
};

}  // namespace end_to_end
