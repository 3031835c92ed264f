// The configuration EEPROM: its word store, its contents at install and the
// 93Cx6 serial protocol behind the MAC's EEPROM command register.
#include "sim/nic/eeprom.h"

#include "sim/nic/device_model.h"

namespace nic {
namespace {

// Chips whose strap puts a 93C56 on the board, and the chips that report a
// missing part through the MAC OCP register.
constexpr EepromChipFacts kEepromChipFacts[] = {
    {"rev-a", 6, false},
    {"rev-b", 8, false},
    {"rev-c", 8, true},
    {"rev-d", 8, true},
    {"usb-a", 8, false},
};
// Only a null chip gets this row. A chip that merely lacks a named row gets its facts from the
// columns in EepromFactsOf.
constexpr EepromChipFacts kDefaultFacts = {"", 6, false};

// The mismatch test runs before the terminator test, so a name that is a prefix of the other fails
// at its terminator and neither string is read past its end. Neither pointer may be null.
bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

constexpr uint16_t kErasedWord = 0xFFFF;
constexpr uint8_t kOpcodeBits = 2;
constexpr uint8_t kDataBits = 16;
// Opcodes after the start bit.
constexpr uint8_t kOpExtended = 0;  // EWEN/EWDS/WRAL/ERAL by the top address bits
constexpr uint8_t kOpWrite = 1;
constexpr uint8_t kOpRead = 2;
constexpr uint8_t kOpErase = 3;
// The two top address bits of the extended opcode.
constexpr uint8_t kExtEraseWriteDisable = 0;
constexpr uint8_t kExtWriteAll = 1;
constexpr uint8_t kExtEraseAll = 2;
constexpr uint8_t kExtEraseWriteEnable = 3;

uint32_t WordCount(const EepromState& eeprom) { return EepromWordsFor(eeprom.addressBits); }

// Blank counts as writable: an erased part can still be programmed. Absent and ReadOnly are the
// kinds that drop a write.
bool TakesWrites(const AdapterState& state) {
  return state.config.eeprom.kind == EepromKind::Present || state.config.eeprom.kind == EepromKind::Blank;
}

void Program(AdapterState& state, uint32_t words);

// The erase covers the full array, so words beyond a 64-word part also hold 0xFFFF. An absent part
// stops there and ignores its overrides, while a blank part skips Program but still gets them.
void BuildContents(AdapterState& state) {
  EepromState& eeprom = state.eeprom;
  const uint32_t words = WordCount(eeprom);
  for (uint32_t i = 0; i < kEepromMaxWords; ++i) eeprom.words[i] = kErasedWord;
  const EepromKind kind = state.config.eeprom.kind;
  if (kind == EepromKind::Absent) return;
  if (kind != EepromKind::Blank) Program(state, words);
  const EepromConfig& config = state.config.eeprom;
  const uint32_t count = config.overrideCount < kMaxEepromOverrides ? config.overrideCount : kMaxEepromOverrides;
  // The overrides go in after the checksum word and it is not computed again, so an override can
  // leave the sum off its total. The word count is a power of two, so the mask wraps the address:
  // 70 on a 64-word part lands on word 6. Of two overrides for one address, the later wins.
  for (uint32_t i = 0; i < count; ++i) eeprom.words[config.overrides[i].address & (words - 1)] = config.overrides[i].value;
}

// The contents the maker programs: signature, ids, MAC address, checksum.
void Program(AdapterState& state, uint32_t words) {
  EepromState& eeprom = state.eeprom;
  // Programmed parts start from zero, not from the erased value, so words without a field below
  // read 0 and add nothing to the checksum.
  for (uint32_t i = 0; i < words; ++i) eeprom.words[i] = 0;
  const ChipVariant* chip = state.config.chip;
  eeprom.words[kEepromSignatureAddress] = kEepromSignatureWord;
  if (chip != nullptr) {
    eeprom.words[kEepromVendorIdAddress] = chip->pciVendorId;
    eeprom.words[kEepromDeviceIdAddress] = chip->pciDeviceId;
    eeprom.words[kEepromSubsystemVendorIdAddress] = chip->pciSubsystemVendorId;
    eeprom.words[kEepromSubsystemIdAddress] = chip->pciSubsystemId;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    eeprom.words[kEepromMacAddress + i] =
        static_cast<uint16_t>(state.config.mac[2 * i] | static_cast<uint16_t>(state.config.mac[2 * i + 1]) << 8);
  }
  // This has to come last, because the checksum is taken over the words stored above.
  eeprom.words[words - 1] = EepromChecksumFor(eeprom.words, words);
}

// Returns the port to Idle with DO high and the pulse count kept. Chip select and clock are both
// cleared, so a caller that is selecting the part must set chipSelect again afterwards.
void ResetSerial(EepromSerialState& serial) {
  const uint32_t pulses = serial.clockPulses;
  serial = EepromSerialState{};
  serial.dataOut = true;
  serial.clockPulses = pulses;
}

// Serial commands and the miniport's word writes both end here, so the kind check and the count
// hold for either path. A dropped write is not counted.
void StoreWord(AdapterState& state, uint32_t address, uint16_t value) {
  if (!TakesWrites(state)) return;
  state.eeprom.words[address & (WordCount(state.eeprom) - 1)] = value;
  ++state.eeprom.wordsWritten;
}

// A programming command takes effect when chip select falls after it.
void FinishCommand(AdapterState& state) {
  EepromState& eeprom = state.eeprom;
  EepromSerialState& serial = eeprom.serial;
  // If chip select falls before the last bit has arrived, the phase is not yet Done and the
  // partial command is dropped. A read ends in ReadOut and has nothing to finish either.
  if (serial.phase != EepromSerialPhase::Done) return;
  const uint32_t words = WordCount(eeprom);
  switch (serial.opcode) {
    case kOpWrite:
      if (eeprom.writeEnabled) StoreWord(state, serial.address, serial.shift);
      break;
    case kOpErase:
      if (eeprom.writeEnabled) StoreWord(state, serial.address, kErasedWord);
      break;
    case kOpExtended: {
      // With 6 address bits, 110000 (0x30) shifted right by 4 gives 3, which is write enable. With
      // 8 bits the shift is 6, so 0xC0 gives the same 3.
      const uint8_t ext = static_cast<uint8_t>(serial.address >> (eeprom.addressBits - 2));
      if (ext == kExtEraseWriteEnable) eeprom.writeEnabled = true;
      if (ext == kExtEraseWriteDisable) eeprom.writeEnabled = false;
      // Both whole-part commands need the latch set by an earlier enable command. Each word goes
      // through StoreWord, so one command adds 64 or 128 to wordsWritten on a part that takes
      // writes.
      if (eeprom.writeEnabled && (ext == kExtWriteAll || ext == kExtEraseAll)) {
        for (uint32_t i = 0; i < words; ++i) StoreWord(state, i, ext == kExtWriteAll ? serial.shift : kErasedWord);
      }
      break;
    }
    default:
      break;
  }
}

// Call this only once the address is complete, since the extended opcode is told apart by the
// address's top two bits. Single-word write and write-all are the two commands followed by 16 data
// bits.
bool CommandTakesData(const EepromState& eeprom, const EepromSerialState& serial) {
  if (serial.opcode == kOpWrite) return true;
  if (serial.opcode != kOpExtended) return false;
  return static_cast<uint8_t>(serial.address >> (eeprom.addressBits - 2)) == kExtWriteAll;
}

// One rising clock edge with chip select high, DI sampled.
void ClockIn(AdapterState& state, bool dataIn) {
  EepromState& eeprom = state.eeprom;
  EepromSerialState& serial = eeprom.serial;
  ++serial.clockPulses;
  switch (serial.phase) {
    case EepromSerialPhase::Idle:
      // Leading zeros before the start bit are ignored.
      if (dataIn) {
        serial.phase = EepromSerialPhase::Opcode;
        serial.bitCount = 0;
        serial.opcode = 0;
      }
      break;
    case EepromSerialPhase::Opcode:
      // Bits arrive most significant first: a 1 and then a 0 give 2, the read opcode.
      serial.opcode = static_cast<uint8_t>(serial.opcode << 1 | (dataIn ? 1 : 0));
      if (++serial.bitCount == kOpcodeBits) {
        serial.phase = EepromSerialPhase::Address;
        serial.bitCount = 0;
        serial.address = 0;
      }
      break;
    case EepromSerialPhase::Address:
      serial.address = static_cast<uint16_t>(serial.address << 1 | (dataIn ? 1 : 0));
      if (++serial.bitCount < eeprom.addressBits) break;
      serial.bitCount = 0;
      if (serial.opcode == kOpRead) {
        // The dummy zero, then D15 first on the following edges.
        serial.address = static_cast<uint16_t>(serial.address & (WordCount(eeprom) - 1));
        serial.shift = EepromReadWord(state, serial.address);
        // The dummy zero is driven on the same edge that takes the last address bit, so it uses no
        // clock of its own. With no part fitted, nothing pulls the line low.
        serial.dataOut = state.config.eeprom.kind == EepromKind::Absent;
        serial.phase = EepromSerialPhase::ReadOut;
      } else if (CommandTakesData(eeprom, serial)) {
        serial.shift = 0;
        serial.phase = EepromSerialPhase::Data;
      } else {
        serial.phase = EepromSerialPhase::Done;
      }
      break;
    case EepromSerialPhase::Data:
      serial.shift = static_cast<uint16_t>(serial.shift << 1 | (dataIn ? 1 : 0));
      if (++serial.bitCount == kDataBits) serial.phase = EepromSerialPhase::Done;
      break;
    case EepromSerialPhase::ReadOut:
      if (state.config.eeprom.kind == EepromKind::Absent) {
        serial.dataOut = true;
        break;
      }
      // DO takes the top bit before the shift, so the host reads the bit after the edge that
      // produced it. For 0x4A80 the first four edges give 0, 1, 0, 0.
      serial.dataOut = (serial.shift & 0x8000u) != 0;
      serial.shift = static_cast<uint16_t>(serial.shift << 1);
      if (++serial.bitCount == kDataBits) {
        // Sequential read: the next word follows without a new command.
        serial.bitCount = 0;
        // The address wraps at the end of the part: after word 63 of a 64-word part comes 63 + 1 =
        // 64, masked to 0.
        serial.address = static_cast<uint16_t>((serial.address + 1) & (WordCount(eeprom) - 1));
        // The next word's first bit goes out on the next edge.
        serial.shift = EepromReadWord(state, serial.address);
        serial.bitCount = 0;
      }
      break;
    // Further clocks change nothing but the pulse count; the command waits here for chip select to
    // fall.
    case EepromSerialPhase::Done:
      break;
  }
}

}  // namespace

// A row matched by name wins over the chip's own columns. Each return refers to a static table, so
// the reference stays valid after the call.
const EepromChipFacts& EepromFactsOf(const ChipVariant* chip) {
  if (chip == nullptr) return kDefaultFacts;
  for (const EepromChipFacts& facts : kEepromChipFacts) {
    if (SameName(facts.chip, chip->name)) return facts;
  }
  // The other rows of the chip table carry their part's address width and
  // whether 0xDC00 reports a missing part.
  static constexpr EepromChipFacts kByColumns[] = {
      {"", 6, false}, {"", 6, true}, {"", 8, false}, {"", 8, true}};
  const bool noPart = chip->macOcpEepromInfo == kMacOcpNoEeprom;
  // The width picks the pair and the missing-part flag the row within it: 8 bits with the flag
  // gives 2 + 1 = 3. A width other than 8 is treated as 6.
  return kByColumns[(chip->eepromAddressBits == 8 ? 2 : 0) + (noPart ? 1 : 0)];
}

// The arithmetic is modulo 65536. If only the signature 0x4A80 is set, the result is 0x703A; a sum
// of 0xC000 wraps to 0xFABA. Writing the bound as i + 1 keeps a count of 0 from underflowing.
uint16_t EepromChecksumFor(const uint16_t* words, uint32_t wordCount) {
  uint16_t sum = 0;
  for (uint32_t i = 0; i + 1 < wordCount; ++i) sum = static_cast<uint16_t>(sum + words[i]);
  return static_cast<uint16_t>(kEepromChecksumTotal - sum);
}

void ResetEeprom(AdapterState& state) {
  EepromState& eeprom = state.eeprom;
  if (!eeprom.initialised) {
    // The width must be set before BuildContents, which derives the word count from it.
    eeprom.addressBits = EepromFactsOf(state.config.chip).addressBits;
    BuildContents(state);
    eeprom.wordsWritten = 0;
    eeprom.serial = EepromSerialState{};
    eeprom.initialised = true;
  }
  // Runs on each reset, so a host must send the enable command again before serial writes take
  // effect. A finished command still waiting for chip select to fall is discarded.
  eeprom.writeEnabled = false;
  ResetSerial(eeprom.serial);
}

uint16_t EepromReadWord(const AdapterState& state, uint32_t address) {
  if (state.config.eeprom.kind == EepromKind::Absent) return kErasedWord;
  return state.eeprom.words[address & (WordCount(state.eeprom) - 1)];
}

// The write-enable latch is not consulted here; it guards only the serial commands.
void EepromWriteWord(AdapterState& state, uint32_t address, uint16_t value) { StoreWord(state, address, value); }

uint8_t EepromSerialPortWrite(AdapterState& state, uint8_t stored, uint8_t written) {
  (void)stored;
  EepromSerialState& serial = state.eeprom.serial;
  const bool program = (written & kEepromModeMask) == kEepromModeProgram;
  // Outside programming mode the MAC drives chip select low.
  const bool select = program && (written & kEepromChipSelect) != 0;
  const bool clock = program && (written & kEepromClock) != 0;
  const bool dataIn = (written & kEepromDataIn) != 0;
  if (!select) {
    // FinishCommand must run before the reset, which clears the phase, opcode, address and data it
    // works from. Leaving programming mode also counts as chip select falling.
    if (serial.chipSelect) FinishCommand(state);
    ResetSerial(serial);
  } else {
    if (!serial.chipSelect) {
      ResetSerial(serial);
      serial.chipSelect = true;
    }
    // Only a low-to-high change clocks a bit, so repeating a byte with the clock high does
    // nothing. Writing 0x88, 0x8A, 0x8E selects the part, raises DI and then clocks in the start
    // bit.
    if (clock && !serial.clock) ClockIn(state, dataIn);
    serial.clock = clock;
  }
  // DO belongs to the part, so the host's value for that bit is dropped and EepromSerialPortRead
  // fills it in.
  return static_cast<uint8_t>(written & ~kEepromDataOut);
}

uint8_t EepromSerialPortRead(const AdapterState& state, uint8_t stored) {
  const bool dataOut = state.config.eeprom.kind == EepromKind::Absent || state.eeprom.serial.dataOut;
  return static_cast<uint8_t>((stored & ~kEepromDataOut) | (dataOut ? kEepromDataOut : 0));
}

uint8_t EepromAddressStrap(const AdapterState& state) {
  return state.eeprom.addressBits == 8 ? kEepromWideAddressStrap : 0;
}

bool EepromMacOcpRead(const AdapterState& state, uint32_t address, uint16_t* value) {
  if (address != kOcpEepromStrapAddress) return false;
  // Both conditions are needed: a chip that does not report a missing part reads 0 here even with
  // none fitted.
  const bool noPart = state.config.eeprom.kind == EepromKind::Absent && EepromFactsOf(state.config.chip).ocpReportsNoPart;
  *value = noPart ? kOcpNoEepromValue : 0;
  return true;
}

}  // namespace nic
