// The PHY's cable test (time-domain reflectometry) and the cable it
// measures.
//
// Each PHY generation has its own engine: where a measurement is started,
// where its done bit and result sit and how a pair's status and distance
// are encoded. CableEngineOf picks it from the chip's version family. A
// measurement takes modelled time on the virtual clock; until then the done
// bit reads clear. The cable's pairs come from the host: a pair is good or
// has a fault (open, short, a short to another pair, an impedance mismatch)
// at a distance in metres; a good pair reports the cable's length where the
// engine reports a distance for it.
//
// Freestanding: no heap, no library.
#pragma once

#include <stdint.h>

namespace nic {

struct ChipVariant;
struct DeviceModel;
struct PhyState;

enum class CablePairStatus : uint8_t { Good, Open, Short, CrossShort, Mismatch };

struct CablePair {
  CablePairStatus status;
  uint8_t metres;  // where the fault is (0 to kCableMaxMetres)
};

inline constexpr uint32_t kCablePairs = 4;
inline constexpr uint8_t kCableMaxMetres = 200;

struct CableConfig {
  CablePair pairs[kCablePairs];  // A to D
};

enum class CableEngine : uint8_t {
  None,
  TwoPairControl,     // pairs A and B: start and result in page 2 register 0, distance in register 2
  TwoPairStatus,      // pairs A and B: start in page 2 register 0x10, result in 0x1C, distance in 0x1D
  FourPairStatus,     // start in page 3 register 0, result in 0x1D, distance in 0x1C
  FourPairControl,    // start in page 3 register 0, result and distance in 0x1C (distance in bits 1 to 8)
  FourPairWide,       // as FourPairControl with a 13-bit distance and the status in bits 13 and 14
  OcpExtended,        // all pairs at once from page 0x0A42 register 0x11; results in PHY SRAM from 0x802A
  OcpExtendedLatest,  // as OcpExtended, results from 0x802B, and it tells a short to another pair
};

CableEngine CableEngineOf(const ChipVariant* chip);
const char* CableEngineName(CableEngine engine);
// Whether the engine can report `status` on pair `pair` (0 to 3).
bool CableEngineReports(CableEngine engine, CablePairStatus status, uint32_t pair);

// What a running or finished measurement holds.
struct CableTestState {
  CableEngine engine;
  CableConfig cable;
  uint16_t cableMetres;      // the cable's length (good pairs)
  uint8_t selectedPair;      // the two-pair engines' pair select (page 1 register 0x19 bit 0: A)
  bool running;
  bool haveResults;          // the OCP engines' SRAM holds the results of a measurement
  uint64_t doneAtMs;
  uint8_t measuredPair;      // the paged engines measure one pair a start
  uint16_t control[8];       // engine registers as written (see cable_test.cpp)
};

// Power-on state.
void ResetCableTest(PhyState& phy, const CableConfig& cable, CableEngine engine);

// Registers the engine owns on a page (the PHY's normal store answers the
// others): false when it does not own (page, reg).
bool CablePagedRead(DeviceModel& model, PhyState& phy, uint32_t page, uint32_t reg, uint16_t* value);
bool CablePagedWrite(DeviceModel& model, PhyState& phy, uint32_t page, uint32_t reg, uint16_t value);
// The OCP engines: their start register (OCP 0xA422) and their results in
// the SRAM window.
bool CableOcpRead(DeviceModel& model, PhyState& phy, uint16_t address, uint16_t* value);
bool CableOcpWrite(DeviceModel& model, PhyState& phy, uint16_t address, uint16_t value);
bool CableSramRead(PhyState& phy, uint16_t address, uint16_t* value);

}  // namespace nic
