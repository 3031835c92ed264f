/*
 * Packs a machine's configuration into one flat run of bytes and unpacks it again. The writing
 * side calls EncodeRecord, then AppendForeignFrames at most once if there are frames; the reading
 * side calls DecodeRecord, then ForeignFrameAt with the Options it filled in. No state is kept
 * between calls: the header in the buffer carries the counts and layout sizes. Structures are
 * copied in and out as bytes, so the buffer needs no alignment.
 */
#include "driver/config_record.h"

#include "sim/nic/bytes.h"

namespace driver_config {
namespace {

// A result equal to `capacity` means that no terminator was found. With 32 bytes, a name of 31
// characters fits and one of 32 does not.
uint32_t NameLength(const char* name, uint32_t capacity) {
  uint32_t length = 0;
  while (length < capacity && name[length] != '\0') ++length;
  return length;
}

// The fixed fields that start a foreign frame entry.
struct ForeignFrameHead {
  // These fields must match the first three of ForeignFrameEntry in type and order, because
  // DecodeRecord copies the start of an entry straight over them.
  uint32_t adapter;
  uint32_t atMs;
  uint32_t length;
};

// Slots count from 0, so a record without adapters can hold no frames.
bool FrameFits(const ForeignFrameHead& head, uint32_t adapterCount) {
  return head.adapter < adapterCount && head.length >= nic::kEthernetHeaderBytes && head.length <= nic::kMaxFrameBytes;
}

}  // namespace

uint32_t AppendForeignFrames(const ForeignFrameEntry* frames, uint32_t count, uint8_t* out, uint32_t length,
                             uint32_t capacity) {
  if (out == nullptr || length < sizeof(RecordHeader) || count > kMaxForeignFrames) return 0;
  if (count > 0 && frames == nullptr) return 0;
  RecordHeader header;
  nic::MoveBytes(reinterpret_cast<uint8_t*>(&header), out, sizeof header);
  // Frames go directly behind the adapter entries, so the length must be exactly that of a record
  // without frames, and a second append is refused.
  if (header.foreignFrameCount != 0 || length != RecordBytes(header.adapterCount)) return 0;
  const uint32_t total = length + count * static_cast<uint32_t>(sizeof(ForeignFrameEntry));
  if (capacity < total) return 0;
  // All frames are checked before the first is written, so a refused batch leaves the record as it
  // was.
  for (uint32_t i = 0; i < count; ++i) {
    const ForeignFrameHead head{frames[i].adapter, frames[i].atMs, frames[i].length};
    if (!FrameFits(head, header.adapterCount)) return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ForeignFrameEntry entry = frames[i];
    nic::FillBytes(entry.reserved, 0, sizeof entry.reserved);
    // Clears what lies behind the frame's data: for a length of 60, everything from bytes[60] on.
    // FrameFits has made sure that the subtraction cannot wrap.
    nic::FillBytes(entry.bytes + entry.length, 0, nic::kMaxFrameBytes - entry.length);
    nic::MoveBytes(out + length + i * sizeof(ForeignFrameEntry), reinterpret_cast<const uint8_t*>(&entry),
                   sizeof entry);
  }
  header.foreignFrameCount = count;
  nic::MoveBytes(out, reinterpret_cast<const uint8_t*>(&header), sizeof header);
  return total;
}

bool ForeignFrameAt(const uint8_t* record, const Options& options, uint32_t index, ForeignFrameEntry* frame) {
  // The options must come from decoding this same record; its length is not known here, and only
  // the index is checked.
  if (record == nullptr || frame == nullptr || index >= options.foreignFrameCount) return false;
  nic::MoveBytes(reinterpret_cast<uint8_t*>(frame), record + options.foreignFramesOffset + index * sizeof *frame,
                 sizeof *frame);
  return true;
}

uint32_t EncodeRecord(const nic::DriverConfig& config, const Options& options, uint8_t* out, uint32_t capacity) {
  // Checked first because the count bounds both the size computed next and the walk over
  // config.adapters.
  if (config.adapterCount > nic::kMaxAdapters) return 0;
  const uint32_t total = RecordBytes(config.adapterCount);
  if (out == nullptr || capacity < total) return 0;
  nic::FillBytes(out, 0, total);
  RecordHeader header{};
  header.magic = kRecordMagic;
  header.version = kRecordVersion;
  header.headerBytes = sizeof(RecordHeader);
  header.adapterEntryBytes = sizeof(AdapterEntry);
  header.adapterCount = config.adapterCount;
  header.diagEnableSignature = config.diagEnableSignature;
  header.oidRequestHasPortNumber = config.oidRequestHasPortNumber ? 1 : 0;
  header.virtualClock = options.virtualClock ? 1 : 0;
  header.miniportDosNames = options.miniportDosNames ? 1 : 0;
  header.foreignFrameCount = 0;
  // Needed even without frames, since DecodeRecord compares it in every record.
  header.foreignFrameEntryBytes = sizeof(ForeignFrameEntry);
  nic::MoveBytes(out, reinterpret_cast<const uint8_t*>(&header), sizeof header);
  for (uint32_t i = 0; i < config.adapterCount; ++i) {
    AdapterEntry entry{};
    entry.config = config.adapters[i];
    entry.config.chip = nullptr;
    if (const nic::ChipVariant* chip = config.adapters[i].chip) {
      const uint32_t length = NameLength(chip->name, kChipNameBytes);
      // The terminator needs a byte too. The header is already in `out` by now, so after a 0 the
      // buffer's contents must not be used.
      if (length == kChipNameBytes) return 0;
      nic::MoveBytes(reinterpret_cast<uint8_t*>(entry.chip), reinterpret_cast<const uint8_t*>(chip->name), length);
    }
    nic::MoveBytes(out + sizeof(RecordHeader) + i * sizeof(AdapterEntry), reinterpret_cast<const uint8_t*>(&entry),
                   sizeof entry);
  }
  return total;
}

uint32_t DecodeRecord(const uint8_t* record, uint32_t length, nic::DriverConfig* config, Options* options) {
  if (record == nullptr || config == nullptr || length < sizeof(RecordHeader)) return nic::kErrorInvalidParameter;
  RecordHeader header;
  nic::MoveBytes(reinterpret_cast<uint8_t*>(&header), record, sizeof header);
  if (header.magic != kRecordMagic || header.version != kRecordVersion || header.headerBytes != sizeof(RecordHeader) ||
      header.adapterEntryBytes != sizeof(AdapterEntry) || header.foreignFrameEntryBytes != sizeof(ForeignFrameEntry)) {
    return nic::kErrorNotSupported;
  }
  // The counts are limited before they enter the size calculation. Bytes beyond the computed size
  // are accepted and ignored.
  if (header.adapterCount > nic::kMaxAdapters || header.foreignFrameCount > kMaxForeignFrames ||
      length < RecordBytes(header.adapterCount) + header.foreignFrameCount * sizeof(ForeignFrameEntry)) {
    return nic::kErrorInvalidParameter;
  }
  for (uint32_t i = 0; i < header.foreignFrameCount; ++i) {
    ForeignFrameHead head;
    nic::MoveBytes(reinterpret_cast<uint8_t*>(&head),
                   record + RecordBytes(header.adapterCount) + i * sizeof(ForeignFrameEntry), sizeof head);
    if (!FrameFits(head, header.adapterCount)) return nic::kErrorInvalidParameter;
  }
  // From here on `config` is overwritten, and a later refusal leaves it partly filled; use it only
  // after kOk.
  nic::FillBytes(reinterpret_cast<uint8_t*>(config), 0, sizeof *config);
  config->adapterCount = header.adapterCount;
  config->diagEnableSignature = header.diagEnableSignature;
  config->oidRequestHasPortNumber = header.oidRequestHasPortNumber != 0;
  for (uint32_t i = 0; i < header.adapterCount; ++i) {
    AdapterEntry entry;
    nic::MoveBytes(reinterpret_cast<uint8_t*>(&entry), record + sizeof(RecordHeader) + i * sizeof(AdapterEntry),
                   sizeof entry);
    entry.config.chip = nullptr;
    // The terminator must be present before FindChipVariant reads the name as a string.
    if (NameLength(entry.chip, kChipNameBytes) == kChipNameBytes) return nic::kErrorInvalidParameter;
    if (entry.chip[0] != '\0') {
      entry.config.chip = nic::FindChipVariant(entry.chip);
      if (entry.config.chip == nullptr) return nic::kErrorInvalidParameter;
    }
    // Names end inside their arrays whatever the record holds.
    entry.config.deviceName[nic::kMaxNameUnits - 1] = 0;
    entry.config.description[nic::kMaxNameUnits - 1] = 0;
    if (entry.config.stuckCount > nic::kMaxStuckRegisters) return nic::kErrorInvalidParameter;
    if (entry.config.eeprom.overrideCount > nic::kMaxEepromOverrides) return nic::kErrorInvalidParameter;
    config->adapters[i] = entry.config;
  }
  // Written only once the whole record has been accepted. A caller may pass null, but then has no
  // offset for ForeignFrameAt.
  if (options != nullptr) {
    options->virtualClock = header.virtualClock != 0;
    options->miniportDosNames = header.miniportDosNames != 0;
    options->foreignFrameCount = header.foreignFrameCount;
    options->foreignFramesOffset = RecordBytes(header.adapterCount);
  }
  return nic::kOk;
}

}  // namespace driver_config
