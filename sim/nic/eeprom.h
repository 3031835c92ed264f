// The adapter's configuration EEPROM: a 93C46 (64 words, 6 address bits) or
// 93C56 (128 words, 8 address bits) serial part organised in 16-bit words.
// One word store, reached by the miniport's word requests and by the serial
// port the MAC exposes in its EEPROM command register (0x50).
//
// Freestanding, like the rest of the device model.
#pragma once

#include <stdint.h>

namespace nic {

struct AdapterState;
struct ChipVariant;

inline constexpr uint32_t kEepromMaxWords = 128;

// What a scenario says about the part.
enum class EepromKind : uint8_t {
  Present,   // programmed with the adapter's contents
  Absent,    // no part fitted: the data line floats high
  Blank,     // fitted and erased: every word 0xFFFF
  ReadOnly,  // programmed, write-protected: writes are taken and change nothing
};

struct EepromWordOverride {
  uint16_t address;
  uint16_t value;
};

inline constexpr uint32_t kMaxEepromOverrides = 16;

struct EepromConfig {
  EepromKind kind;
  uint32_t overrideCount;
  EepromWordOverride overrides[kMaxEepromOverrides];  // laid over the contents after they are built
};

// Per-chip EEPROM facts, keyed by the chip variant's name.
struct EepromChipFacts {
  const char* chip;
  uint8_t addressBits;    // 6 (93C46) or 8 (93C56)
  bool ocpReportsNoPart;  // the MAC OCP register 0xDC00 reads 12 when no part is fitted
};

// The facts for `chip`; a chip without a row has a 93C46 and no OCP strap.
const EepromChipFacts& EepromFactsOf(const ChipVariant* chip);

// Words of a part with `addressBits` address bits.
inline constexpr uint32_t EepromWordsFor(uint8_t addressBits) { return addressBits == 8 ? 128u : 64u; }

// The serial interface of the part.
enum class EepromSerialPhase : uint8_t { Idle, Opcode, Address, Data, ReadOut, Done };

struct EepromSerialState {
  bool chipSelect;
  bool clock;
  bool dataOut;  // what the part drives on DO
  EepromSerialPhase phase;
  uint8_t opcode;
  uint8_t bitCount;
  uint16_t address;
  uint16_t shift;  // data being shifted in or out
  uint32_t clockPulses;  // rising clock edges while selected, since power-on (for tests and traces)
};

struct EepromState {
  bool initialised;  // the words survive resets; they are built once, at install
  uint8_t addressBits;
  uint16_t words[kEepromMaxWords];
  bool writeEnabled;  // EWEN/EWDS latch, off at power-on
  EepromSerialState serial;
  uint32_t wordsWritten;  // completed word writes, by any path
};

// Layout of the contents.
inline constexpr uint16_t kEepromSignatureWord = 0x4A80;
inline constexpr uint32_t kEepromSignatureAddress = 0;
inline constexpr uint32_t kEepromVendorIdAddress = 1;
inline constexpr uint32_t kEepromDeviceIdAddress = 2;
inline constexpr uint32_t kEepromSubsystemVendorIdAddress = 3;
inline constexpr uint32_t kEepromSubsystemIdAddress = 4;
inline constexpr uint32_t kEepromMacAddress = 7;  // three words, first octet in the low byte
// The last word makes the 16-bit sum of all words 0xBABA.
inline constexpr uint16_t kEepromChecksumTotal = 0xBABA;

// The MAC OCP register whose value says whether a part is fitted, and the
// value that means "none".
inline constexpr uint32_t kOcpEepromStrapAddress = 0xDC00;
inline constexpr uint16_t kOcpNoEepromValue = 12;

// Bits of the EEPROM command register (MAC 0x50).
inline constexpr uint8_t kEepromModeMask = 0xC0;
inline constexpr uint8_t kEepromModeProgram = 0x80;
inline constexpr uint8_t kEepromChipSelect = 0x08;
inline constexpr uint8_t kEepromClock = 0x04;
inline constexpr uint8_t kEepromDataIn = 0x02;
inline constexpr uint8_t kEepromDataOut = 0x01;
// Bit of MAC register 0x44 that the strap sets for a part with 8 address bits.
inline constexpr uint8_t kEepromWideAddressStrap = 0x40;

// Builds the words (once: later calls keep them) and resets the serial
// interface; called with the rest of the adapter's power-on reset.
void ResetEeprom(AdapterState& state);

// Word access as the miniport's requests see it: the address is masked to the
// part's size. A part that is absent reads 0xFFFF and takes no writes; a
// read-only part takes writes and keeps its words.
uint16_t EepromReadWord(const AdapterState& state, uint32_t address);
void EepromWriteWord(AdapterState& state, uint32_t address, uint16_t value);

// The serial port behind MAC register 0x50, for the register file's handler:
// a write drives the pins (only in programming mode) and returns the byte the
// register holds afterwards; a read returns the stored byte with DO in bit 0.
uint8_t EepromSerialPortWrite(AdapterState& state, uint8_t stored, uint8_t written);
uint8_t EepromSerialPortRead(const AdapterState& state, uint8_t stored);

// MAC register 0x44's strap bit for this part (kEepromWideAddressStrap or 0).
uint8_t EepromAddressStrap(const AdapterState& state);

// The MAC OCP registers the EEPROM logic owns: true and *value when it owns
// `address`.
bool EepromMacOcpRead(const AdapterState& state, uint32_t address, uint16_t* value);

// The checksum word for `words` (all but the last word counted).
uint16_t EepromChecksumFor(const uint16_t* words, uint32_t wordCount);

}  // namespace nic
