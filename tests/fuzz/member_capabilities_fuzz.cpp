// The members' capability answers as team creation reads them straight
// from each member's miniport: the supported-OID list, the task-offload
// record (type, revision, every field) and the RSS capabilities record,
// failed or overwritten anywhere, merged for a first and a later member.
//
// Input:
//   byte 0      bits 0-2: the supported list, the offload and the RSS query
//               of the first member fail; bits 3-5 the same for the later one
//   then up to eight overwrites, each: a byte choosing the OID (mod 3: the
//   list, the offload record, the RSS record), a byte choosing the member
//   (bit 0), the offset (a byte) and 0 to 16 bytes (a count byte, then the
//   bytes) laid over the answer there
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/team_creation.h"
#include "fuzz/fuzz_support.h"
#include "util/process_state.h"

namespace {

constexpr uint32_t kIoctlQueryGlobalStats = 0x00170002;
constexpr uint32_t kOids[] = {lanoric::kOidGenSupportedList, lanoric::kOidTcpOffloadCurrentConfig,
                              lanoric::kOidGenReceiveScaleCapabilities};
// The PCI Express adapters of the built-in machine.
constexpr const char16_t* kMembers[] = {u"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}",
                                        u"{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}"};
// The shared fields' words (the 2-bit fields are checked through them as
// well: a smaller word can still hold a larger field, so those are
// compared one by one).
constexpr uint8_t kSharedWords[] = {4, 12, 20, 28, 36, 40, 44, 80, 84, 88, 92, 96, 100};
struct Bits {
  uint8_t offset, bit;
};
constexpr Bits kSharedBits[] = {{8, 0},  {8, 2},  {8, 4},  {8, 6},  {8, 8},  {16, 0}, {16, 2}, {16, 4},
                                {16, 6}, {16, 8}, {24, 0}, {24, 2}, {24, 4}, {24, 6}, {32, 0}, {32, 2},
                                {32, 4}, {32, 6}, {48, 0}, {48, 2}, {104, 0}, {104, 2}};

// The dump file goes to a directory of the target's own.
void EnterOwnDirectory() {
  static bool entered = [] {
    const auto path = std::filesystem::temp_directory_path() / ("lanoric-member-capabilities-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return ::chdir(path.c_str()) == 0;
  }();
  FUZZ_CHECK(entered, "the target's directory");
}

uint32_t Word(const uint8_t* record, uint8_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, record + offset, 4);
  return word;
}

uintmax_t DumpSize() {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(lanoric::kCapabilityDumpFile, error);
  return error ? 0 : size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterOwnDirectory();
  std::remove(lanoric::kCapabilityDumpFile);
  fuzz::Input in(data, size);
  fuzz::ReusedMachine& reused = fuzz::BuiltInMachine();
  sim::Machine& machine = reused.Begin();

  const uint8_t failures = in.U8();
  for (int member = 0; member < 2; ++member) {
    for (int query = 0; query < 3; ++query) {
      if (failures & (1u << (member * 3 + query))) {
        // Each member is asked each OID once: the nth request of the OID.
        machine.Faults().FailDriverRequest(kIoctlQueryGlobalStats, kOids[query], member + 1, 31 /* ERROR_GEN_FAILURE */);
      }
    }
  }
  for (int i = 0; i < 8 && !in.Empty(); ++i) {
    const uint32_t oid = kOids[in.U8() % 3];
    const int nth = (in.U8() & 1) + 1;
    const uint32_t offset = in.U8();
    std::vector<uint8_t> bytes = in.Bytes(in.Below(17));
    machine.Faults().CorruptDriverReply(kIoctlQueryGlobalStats, oid, nth, false, offset, std::move(bytes));
  }

  lanoric::ProcessState& state = lanoric::State();
  std::memset(state.teamOffload, 0, sizeof state.teamOffload);
  std::memset(state.teamRss, 0, sizeof state.teamRss);
  lanoric::QueryMemberOffload(kMembers[0], true);
  FUZZ_CHECK(state.ipsecV1Switch <= 1 && state.ipsecV2Switch <= 1 && state.rssSwitch <= 1, "a switch is 0 or 1");
  uint8_t first[sizeof state.teamOffload];
  std::memcpy(first, state.teamOffload, sizeof first);
  const uint8_t switches[3] = {state.ipsecV1Switch, state.ipsecV2Switch, state.rssSwitch};
  const uintmax_t dumped = DumpSize();

  lanoric::QueryMemberOffload(kMembers[1], false);
  // A later member can only take capabilities away.
  for (uint8_t offset : kSharedWords) {
    FUZZ_CHECK(Word(state.teamOffload, offset) <= Word(first, offset), "word " + std::to_string(offset) + " grew");
  }
  for (const Bits& field : kSharedBits) {
    FUZZ_CHECK(((Word(state.teamOffload, field.offset) >> field.bit) & 3) <= ((Word(first, field.offset) >> field.bit) & 3),
               "field " + std::to_string(field.offset) + "/" + std::to_string(field.bit) + " grew");
  }
  FUZZ_CHECK(state.ipsecV1Switch <= switches[0] && state.ipsecV2Switch <= switches[1] && state.rssSwitch <= switches[2],
             "a switch came back on");
  // The IPsec groups a member agreed on are left as the first gave them.
  FUZZ_CHECK(std::memcmp(state.teamOffload + 52, first + 52, 28) == 0, "IPsec v1 fields changed");
  FUZZ_CHECK(std::memcmp(state.teamOffload + 112, first + 112, 32) == 0, "IPsec v2 fields changed");
  FUZZ_CHECK(DumpSize() >= dumped, "the dump file lost lines");
  reused.End();
  return 0;
}
