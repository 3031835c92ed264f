// The kernel-mode model's configuration request: the record a program sends
// to the driver, decoded and, when accepted, started as the driver's machine.
//
// Input: the record's bytes, as the driver receives them.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "driver/config_record.h"
#include "driver/model_bridge.h"
#include "fuzz/fuzz_support.h"
#include "sim/nic/device_model.h"

namespace {

namespace dc = driver_contract;

// Memory for the driver model and its scratch area, sized by the driver's own functions. The 16
// spare bytes leave room to move each start up to a 16-byte boundary.
struct Storage {
  std::vector<uint8_t> model = std::vector<uint8_t>(LanoricModelBytes() + 16);
  std::vector<uint8_t> scratch = std::vector<uint8_t>(LanoricConfigScratchBytes() + 16);
  void* Model() { return Aligned(model); }
  void* Scratch() { return Aligned(scratch); }
  // Rounds up to a multiple of 16: 0x1008 becomes 0x1010, and 0x1010 stays. At most 15 bytes are
  // skipped, which the spare bytes cover.
  static void* Aligned(std::vector<uint8_t>& bytes) {
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(bytes.data()) + 15) & ~uintptr_t{15});
  }
};

// One storage serves all inputs, so the model still holds the previous machine until
// LanoricModelConfigure is called again.
Storage& Driver() {
  static Storage storage;
  return storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size);
  auto config = std::make_unique<nic::DriverConfig>();
  driver_config::Options options{};
  const uint32_t error = driver_config::DecodeRecord(data, length, config.get(), &options);
  // Malformed input may be refused, but only with one of these two errors.
  FUZZ_CHECK(error == nic::kOk || error == nic::kErrorInvalidParameter || error == nic::kErrorNotSupported,
             "decode error " + std::to_string(error));
  if (error != nic::kOk) return 0;

  FUZZ_CHECK(config->adapterCount <= nic::kMaxAdapters, "adapter count " + std::to_string(config->adapterCount));
  for (uint32_t i = 0; i < config->adapterCount; ++i) {
    const nic::AdapterConfig& adapter = config->adapters[i];
    // A zero in the last element guarantees that a reader finds a terminator within the array.
    FUZZ_CHECK(adapter.deviceName[nic::kMaxNameUnits - 1] == 0 && adapter.description[nic::kMaxNameUnits - 1] == 0,
               "names end inside their arrays");
    FUZZ_CHECK(adapter.stuckCount <= nic::kMaxStuckRegisters, "stuck registers");
    FUZZ_CHECK(adapter.eeprom.overrideCount <= nic::kMaxEepromOverrides, "EEPROM words");
  }
  FUZZ_CHECK(options.foreignFrameCount <= driver_config::kMaxForeignFrames, "foreign frame count");
  for (uint32_t i = 0; i < options.foreignFrameCount; ++i) {
    driver_config::ForeignFrameEntry frame{};
    FUZZ_CHECK(driver_config::ForeignFrameAt(data, options, i, &frame), "a counted foreign frame is there");
    FUZZ_CHECK(frame.adapter < config->adapterCount && frame.length >= nic::kEthernetHeaderBytes &&
                   frame.length <= nic::kMaxFrameBytes,
               "a foreign frame fits its adapter and Ethernet lengths");
  }
  // What decodes, encodes to a record that decodes to the same machine.
  std::vector<uint8_t> again(driver_config::kMaxRecordBytes);
  const uint32_t encoded =
      driver_config::EncodeRecord(*config, options, again.data(), static_cast<uint32_t>(again.size()));
  // The expected length depends on the adapter count alone.
  FUZZ_CHECK(encoded == driver_config::RecordBytes(config->adapterCount), "the record encodes again");
  auto second = std::make_unique<nic::DriverConfig>();
  driver_config::Options secondOptions{};
  FUZZ_CHECK(driver_config::DecodeRecord(again.data(), encoded, second.get(), &secondOptions) == nic::kOk,
             "the encoded record decodes");
  // memcmp compares raw bytes, including any padding, and covers just the adapters in use.
  FUZZ_CHECK(
      second->adapterCount == config->adapterCount &&
          std::memcmp(second->adapters, config->adapters, sizeof(nic::AdapterConfig) * config->adapterCount) == 0,
      "the same machine");

  // The driver starts it: its binding walk ends, and every GUID fits.
  Storage& driver = Driver();
  // The driver gets the original bytes, not the encoded copy, and must accept what DecodeRecord
  // accepted.
  FUZZ_CHECK(LanoricModelConfigure(driver.Model(), data, length, driver.Scratch()) == nic::kOk, "configure");
  FUZZ_CHECK(LanoricAdapterSlots(driver.Model()) <= nic::kMaxAdapters, "slots");
  uint16_t guid[128];
  for (uint32_t slot = 0; slot < LanoricAdapterSlots(driver.Model()); ++slot) {
    if (LanoricAdapterGuid(driver.Model(), slot, guid, 128)) {
      uint32_t units = 0;
      while (units < 128 && guid[units] != 0) ++units;
      FUZZ_CHECK(units < 128, "a GUID ends inside its buffer");
    }
  }
  const int32_t instance = LanoricProtocolOpen(driver.Model());
  FUZZ_CHECK(instance >= 0, "open");
  uint8_t buffer[2048];
  for (uint32_t index = 0;; ++index) {
    // The index may reach kMaxAdapters, because a full machine needs one more query to be told
    // that there are no more items.
    FUZZ_CHECK(index <= nic::kMaxAdapters, "the binding walk ends");
    std::memset(buffer, 0, sizeof buffer);
    // Request and answer share the buffer, so the previous answer has to be cleared and the index
    // written again in each round.
    std::memcpy(buffer, &index, sizeof index);
    uint32_t returned = 0;
    const uint32_t answer = LanoricProtocolControl(driver.Model(), instance, dc::kIoctlQueryBinding, buffer, 20, buffer,
                                                   sizeof buffer, &returned);
    // Other errors do not end the walk: an adapter whose query fails is passed over and the next
    // index is asked for.
    if (answer == nic::kErrorNoMoreItems) break;
    FUZZ_CHECK(returned <= sizeof buffer, "the answer fits");
  }
  // The model outlives this input, so the instance is closed here.
  LanoricProtocolClose(driver.Model(), instance);
  return 0;
}
