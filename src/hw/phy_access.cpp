/*
 * Reads and writes the adapter's PHY registers by packing them into small little-endian requests,
 * all sent through API_GetOID, writes included. Plain and paged accesses enable diagnostics first,
 * then take the USB or the PCI Express form; on USB a page is chosen by writing the page register.
 * OCP accesses put a command into one MAC window register and poll its flag, so no other window
 * access may come between a command and its polls. The exports turn these results into C return
 * values, while the diagnostic and EPHY requests go to the driver directly.
 */
#include "hw/phy_access.h"

#include <cstdio>
#include <cstring>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "platform/platform.h"
#include "util/export_guard.h"
#include "util/message_box.h"
#include "util/process_state.h"

namespace lanoric::phy {

namespace dc = driver_contract;

namespace {

constexpr char kEphyFileName[] = "ephy.txt";
constexpr char kDumpEphyFailed[] = "Dump ehpy fail\n";
constexpr char kWriteEphyFailed[] = "Write EPHY fail";
constexpr uint32_t kShortRequestBytes = 4;
constexpr uint32_t kMacRequestBytes = 8;
constexpr uint16_t kMacAccessWidth = 4;

bool IsUsb() { return State().deviceKind == dc::kDeviceKindUsb; }

// Keeps the low 16 bits and drops the rest: 0x12345 is stored as 0x45, 0x23. Get16 is the inverse
// for two bytes.
void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// One PHY request {page, register, value}; the answer's value on success.
std::optional<uint16_t> PhyRequest(uint32_t oid, uint32_t page, uint32_t reg, uint32_t value) {
  uint8_t data[kPhyRequestBytes];
  Put16(data, page);
  Put16(data + 2, reg);
  Put16(data + 4, value);
  uint32_t returned = 0;
  if (API_GetOID(oid, data, sizeof data, &returned) != 1) return std::nullopt;
  // The answer overwrites the request in the same buffer, with the value at bytes 4 and 5, where
  // the request carried its own.
  return Get16(data + 4);
}

// The MAC register access the OCP window takes: writes always through the
// PCI Express write OID, without an enable; reads after an enable, with the
// read OID of the adapter's kind.
void WriteWindow(uint32_t value) {
  uint8_t data[kMacRequestBytes];
  Put16(data, kOcpWindowRegister);
  Put16(data + 2, kMacAccessWidth);
  std::memcpy(data + 4, &value, 4);
  uint32_t returned = 0;
  API_GetOID(kOidMacWrite, data, sizeof data, &returned);  // its result is not judged
}

std::optional<uint32_t> ReadWindow() {
  // Each window read repeats the enable, so every poll of the OCP loops sends two driver calls.
  if (API_EnableKWNDiag() != 1) return std::nullopt;
  uint8_t data[kMacRequestBytes] = {};
  Put16(data, kOcpWindowRegister);
  Put16(data + 2, kMacAccessWidth);
  uint32_t returned = 0;
  if (API_GetOID(IsUsb() ? kOidMacReadUsb : kOidMacReadPcie, data, sizeof data, &returned) != 1) return std::nullopt;
  uint32_t value = 0;
  std::memcpy(&value, data + 4, 4);
  return value;
}

int ShortRequest(uint32_t oid) {
  uint8_t data[kShortRequestBytes] = {};
  uint32_t returned = 0;
  return API_GetOID(oid, data, sizeof data, &returned);
}

}  // namespace

// The window takes half the address, in its upper 16 bits: 0xA5C2 becomes 0x52E1 before masking.
// The lowest address bit is lost, so 0xA5C3 names the same register.
uint32_t OcpReadCommand(uint32_t address) { return ((address >> 1) & kOcpAddressMask) << 16; }

uint32_t OcpWriteCommand(uint32_t address, uint32_t value) {
  // The value keeps to the data bits: a wide one cannot reach the address
  // or the flag.
  return OcpReadCommand(address) | (value & kOcpDataMask) | kOcpWindowFlag;
}

std::optional<uint16_t> ReadCurrentPage(int reg) {
  if (API_EnableKWNDiag() != 1) return std::nullopt;
  // The page field is sent as 0. On USB, ReadPaged relies on this request reading from the page it
  // selected just before.
  return PhyRequest(IsUsb() ? kOidReadUsb : kOidReadPcie, 0, static_cast<uint32_t>(reg), 0);
}

bool WriteCurrentPage(uint32_t reg, uint32_t value) {
  if (API_EnableKWNDiag() != 1) return false;
  // Success means that the driver took the request; the value in its answer is not compared with
  // the one written.
  return PhyRequest(IsUsb() ? kOidWriteUsb : kOidWritePcie, 0, reg, value).has_value();
}

// The result keeps three things apart: whether the access got as far as the read, whether its last
// step succeeded, and the value. On PCI Express one request does it all, so the last two agree.
PagedRead ReadPaged(uint32_t page, uint32_t reg) {
  if (IsUsb()) {
    if (!WriteCurrentPage(kPageRegister, page)) return PagedRead{false, false, std::nullopt};
    const std::optional<uint16_t> value = ReadCurrentPage(static_cast<int>(reg));
    // The page register is written again even when the read failed. It gets the requested page,
    // not 0, so a caller that needs page 0 afterwards must select it.
    return PagedRead{true, WriteCurrentPage(kPageRegister, page), value};
  }
  if (API_EnableKWNDiag() != 1) return PagedRead{false, false, std::nullopt};
  const std::optional<uint16_t> value = PhyRequest(kOidReadPaged, page, reg, 0);
  return PagedRead{true, value.has_value(), value};
}

bool WritePaged(uint32_t page, uint32_t reg, uint32_t value) {
  // The chain stops at the first failure, so the value is not written when the page could not be
  // selected.
  if (IsUsb()) {
    return WriteCurrentPage(kPageRegister, page) && WriteCurrentPage(reg, value) &&
           WriteCurrentPage(kPageRegister, page);
  }
  if (API_EnableKWNDiag() != 1) return false;
  return PhyRequest(kOidWritePaged, page, reg, value).has_value();
}

// The flag becoming set means that the data has arrived. The value comes from the last window read
// that worked, even if the flag never appeared, so the second member must be consulted to know
// whether it is complete.
OcpRead ReadOcp(uint32_t address) {
  WriteWindow(OcpReadCommand(address));
  uint32_t last = 0;
  auto read = ReadWindow();
  if (read) last = *read;
  // A failed window read does not end the loop but counts as a poll. With the read before the loop
  // there are at most kOcpPolls + 1 reads.
  for (uint32_t poll = 0; poll < kOcpPolls && !(read && (*read & kOcpWindowFlag) != 0); ++poll) {
    os::Sleep(kOcpPollPauseMs);
    read = ReadWindow();
    if (read) last = *read;
  }
  return OcpRead{static_cast<uint16_t>(last & kOcpDataMask), read && (*read & kOcpWindowFlag) != 0};
}

void WriteOcp(uint32_t address, uint32_t value) {
  WriteWindow(OcpWriteCommand(address, value));
  auto read = ReadWindow();
  // Waits the opposite way from ReadOcp: the flag is sent set and the write is finished once it
  // reads clear. A failed window read ends the wait, and no outcome is reported.
  for (uint32_t poll = 0; poll < kOcpPolls && read && (*read & kOcpWindowFlag) != 0; ++poll) {
    os::Sleep(kOcpPollPauseMs);
    read = ReadWindow();
  }
}

std::string EphyDumpText(const uint8_t* answer, uint32_t returnedBytes) {
  // One line for each register the answer holds; never more than the 31 the
  // request asked for.
  uint32_t registers = (returnedBytes < kEphyAnswerBytes ? returnedBytes : kEphyAnswerBytes) / 2;
  std::string text;
  char line[16];
  for (uint32_t i = 0; i < registers; ++i) {
    // Both numbers are hexadecimal without padding: register 10 holding 0x1234 gives "a 1234". If
    // 5 bytes came back, two registers are printed and the odd byte is dropped.
    std::snprintf(line, sizeof line, "%x %x\n", i, static_cast<unsigned>(Get16(answer + 2 * i)));
    text += line;
  }
  return text;
}

}  // namespace lanoric::phy

using namespace lanoric;
using namespace lanoric::phy;

extern "C" {

uint16_t ReadPhyUshort(int reg) {
  // A failed read gives 0, the same as a register that holds 0.
  return GuardExport<uint16_t>(0, [&] { return ReadCurrentPage(reg).value_or(0); });
}

int WritePhyUshort(int reg, int value) {
  return GuardExport(0, [&] {
    return WriteCurrentPage(static_cast<uint32_t>(reg), static_cast<uint32_t>(value)) ? 1 : 0;
  });
}

int API_ReadPHY(int page, int reg, unsigned short* value) {
  return GuardExport(0, [&] {
    if (value == nullptr) return 0;
    const PagedRead read = ReadPaged(static_cast<uint32_t>(page), static_cast<uint32_t>(reg));
    // On USB the value is set whatever the read gave (0 when it failed); a
    // failed read is still a failure.
    if (IsUsb() && read.sent) *value = read.value.value_or(0);
    // On USB a failed second page write also makes the call fail, although the value has been
    // stored by then. On PCI Express a failure leaves the caller's value untouched.
    if (!read.done || !read.value) return 0;
    *value = *read.value;
    return 1;
  });
}

int API_WritePHY(int page, int reg, int value) {
  return GuardExport(0, [&] {
    return WritePaged(static_cast<uint32_t>(page), static_cast<uint32_t>(reg), static_cast<uint32_t>(value)) ? 1 : 0;
  });
}

uint16_t ReadGphyOcp(unsigned address) {
  return GuardExport<uint16_t>(0, [&] { return ReadOcp(address).value; });
}

void WriteGphyOcp(unsigned address, unsigned value) {
  GuardExport(0, [&] {
    WriteOcp(address, value);
    return 0;
  });
}

int API_PHYDiagStart(void) {
  return GuardExport(0, [] { return ShortRequest(kOidDiagStart); });
}

int API_PHYDiagEnd(void) {
  return GuardExport(0, [] { return ShortRequest(kOidDiagEnd); });
}

int API_DumpEphy(void) {
  return GuardExport(0, [] {
    // Opened before the driver is asked, so an earlier dump is emptied even if the request then
    // fails. The name is relative to the current directory, and binary mode keeps the line ends as
    // plain newlines.
    std::FILE* file = std::fopen(kEphyFileName, "wb");
    if (file == nullptr) return 0;
    API_EnableKWNDiag();  // its result is not judged
    uint8_t answer[kEphyAnswerBytes] = {};
    uint32_t returned = 0;
    int result = API_GetOID(kOidEphyRead, answer, sizeof answer, &returned);
    if (result == 1) {
      const std::string text = EphyDumpText(answer, returned);
      if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) result = 0;
    }
    // Closing flushes buffered text, so a full disk may show only here; the result is therefore
    // judged after the close.
    if (std::fclose(file) != 0) result = 0;
    if (result != 1) ShowMessageBox(kDumpEphyFailed);
    return result == 1 ? 1 : 0;
  });
}

int API_WritePCIePhy(int reg, int value) {
  return GuardExport(0, [&] {
    uint8_t data[kShortRequestBytes];
    // The register goes into bytes 0 and 1 and the value into bytes 2 and 3, each cut to 16 bits.
    Put16(data, static_cast<uint32_t>(reg));
    Put16(data + 2, static_cast<uint32_t>(value));
    uint32_t returned = 0;
    if (API_GetOID(kOidEphyWrite, data, sizeof data, &returned) == 1) return 1;
    ShowMessageBox(kWriteEphyFailed);
    return 0;
  });
}

}  // extern "C"
