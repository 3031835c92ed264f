// The configuration request of the kernel-mode device model: the machine a
// scenario describes, as bytes that cross from a test program (or a tool) to
// the driver.
//
// A record is a header followed by `adapterCount` adapter entries of
// `adapterEntryBytes` each, then `foreignFrameCount` foreign frames of
// `foreignFrameEntryBytes` each (version 2: frames that reach an adapter from
// the wire a time after the configuration, the traffic of a scenario's
// `foreign_frames`; version 1 records, without them, are refused). An entry carries the model's own AdapterConfig
// with its chip pointer cleared; the chip travels by its variant name, so
// that a record never carries an address. Both ends are built from this
// header by compilers with the same x64 layout rules; the entry size in the
// header lets the driver refuse a record from a build whose AdapterConfig
// differs.
//
// Freestanding: usable from the driver, from MinGW test programs and from
// the Linux tools.
#pragma once

#include <stdint.h>

#include "sim/nic/device_model.h"

namespace driver_config {

inline constexpr uint32_t kRecordMagic = 0x474E434Cu;  // "LCNG"
inline constexpr uint32_t kRecordVersion = 2;
// Foreign frames a record may carry: the model holds as many on their way.
inline constexpr uint32_t kMaxForeignFrames = nic::kMaxArrivingFrames;
inline constexpr uint32_t kChipNameBytes = 32;

struct RecordHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t headerBytes;        // sizeof(RecordHeader)
  uint32_t adapterEntryBytes;  // sizeof(AdapterEntry)
  uint32_t adapterCount;       // at most nic::kMaxAdapters
  uint32_t diagEnableSignature;
  uint8_t oidRequestHasPortNumber;  // Vista and later
  uint8_t virtualClock;             // 1: time moves only by the clock request
  uint8_t miniportDosNames;         // 1: each miniport device gets an MS-DOS name of its own
  uint8_t reserved[5];
  uint32_t foreignFrameCount;       // at most kMaxForeignFrames
  uint32_t foreignFrameEntryBytes;  // sizeof(ForeignFrameEntry)
};

// A frame from elsewhere on the wire of one adapter.
struct ForeignFrameEntry {
  uint32_t adapter;  // the adapter's slot (an entry of this record)
  uint32_t atMs;     // how long after the configuration it arrives
  uint32_t length;   // nic::kEthernetHeaderBytes to nic::kMaxFrameBytes
  uint8_t bytes[nic::kMaxFrameBytes];
  uint8_t reserved[2];
};

// The driver's own settings a record carries beside the machine.
struct Options {
  bool virtualClock;
  bool miniportDosNames;
  uint32_t foreignFrameCount = 0;    // decoded: the frames the record carries
  uint32_t foreignFramesOffset = 0;  // decoded: where the first one starts
};

struct AdapterEntry {
  char chip[kChipNameBytes];  // variant name, zero-terminated; empty for virtual adapters
  nic::AdapterConfig config;  // config.chip is null on the wire
};

inline constexpr uint32_t RecordBytes(uint32_t adapterCount) {
  return static_cast<uint32_t>(sizeof(RecordHeader) + adapterCount * sizeof(AdapterEntry));
}
inline constexpr uint32_t kMaxRecordBytes =
    RecordBytes(nic::kMaxAdapters) + kMaxForeignFrames * static_cast<uint32_t>(sizeof(ForeignFrameEntry));

// Writes the record of `config` into `out` (kMaxRecordBytes at most; see
// RecordBytes). Returns the bytes written, or 0 when `capacity` is too small
// or a chip's name does not fit.
uint32_t EncodeRecord(const nic::DriverConfig& config, const Options& options, uint8_t* out, uint32_t capacity);

// Appends `count` foreign frames to the record of `length` bytes in `out`
// (written by EncodeRecord, without frames yet). Returns the record's new
// length, or 0 when it does not fit, there are too many frames or one is
// outside Ethernet lengths or names no adapter of the record.
uint32_t AppendForeignFrames(const ForeignFrameEntry* frames, uint32_t count, uint8_t* out, uint32_t length,
                             uint32_t capacity);

// Foreign frame `index` of a record that decoded, into `frame`.
bool ForeignFrameAt(const uint8_t* record, const Options& options, uint32_t index, ForeignFrameEntry* frame);

// Decodes a record. Returns 0 on success; kErrorInvalidParameter for a
// record that is cut short, has too many adapters or foreign frames, names a
// chip the model does not know or has a foreign frame outside Ethernet
// lengths or for no adapter of the record; kErrorNotSupported for another magic, version or layout.
uint32_t DecodeRecord(const uint8_t* record, uint32_t length, nic::DriverConfig* config, Options* options);

}  // namespace driver_config
