/*
 * Answers the exported questions about the selected adapter: its addresses, ids, class, GUID and
 * connection names. Ids and MAC addresses come from driver OIDs, connection values from the
 * registry key built out of the adapter's GUID, and the IP address from the IP helper or the
 * TCP/IP interface key, depending on the Windows generation. An adapter must be selected in the
 * shared adapter table before the registry, GUID and IP queries can answer. The exports refuse a
 * null pointer with 0 and leave the work to the helpers above them or in hw.
 */
#include "info/adapter_identity.h"

#include <cstring>
#include <limits>
#include <optional>
#include <array>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "channel/driver_contract.h"
#include "channel/os_generation.h"
#include "hw/chip_type.h"
#include "hw/register_access.h"
#include "info/gigabit_class.h"
#include "info/ipv4_text.h"
#include "platform/platform.h"
#include "util/byte_buffer.h"
#include "util/message_box.h"
#include "util/export_guard.h"
#include "util/process_state.h"
#include "util/registry_key.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {
namespace dc = driver_contract;

constexpr char16_t kNetworkClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
// Room for 24 UTF-16 units and a terminator; longer values take a second read.
constexpr os::DWORD kFirstReadBytes = 50;
constexpr char16_t kTcpipInterfacesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
constexpr os::DWORD kIpAddressReadBytes = 520;
// Room for one record; with more adapters the first call reports the size it needs.
constexpr os::ULONG kIpHelperFirstBuffer = sizeof(os::IP_ADAPTER_INFO);
constexpr char kMacAddressError[] = "Get mac address error";
constexpr size_t kDevicePrefixChars = 8;  // "\\DEVICE\\"
constexpr int kMacAddressBytes = 6;
}  // namespace

std::u16string CurrentConnectionKeyPath() {
  // A negative index means that no adapter is selected.
  if (State().adapterTable.currentIndex < 0) return {};
  // A current entry without a device name (a team entry, a PPPoE
  // connection) has no connection key.
  std::u16string guid = CurrentAdapterGuid();
  if (guid.empty()) return {};
  return std::u16string(kNetworkClassKey) + u"\\" + guid + u"\\Connection";
}

// The capacity is checked last, so `*value` already holds the text when a value is refused for its
// length. On the earlier failures it is left as it was.
bool ReadConnectionValue(const char16_t* valueName, size_t capacityBytes, std::u16string* value) {
  std::u16string path = CurrentConnectionKeyPath();
  if (path.empty()) return false;
  RegistryKey key;
  if (key.Open(os::HKEY_LOCAL_MACHINE, path, os::KEY_READ) != os::ERROR_SUCCESS) return false;
  std::vector<uint8_t> bytes(kFirstReadBytes);
  os::DWORD type = 0;
  os::DWORD size = kFirstReadBytes;
  os::LSTATUS status = os::RegQueryValueExW(key.Get(), valueName, nullptr, &type, bytes.data(), &size);
  // The failed call has put the full size into `size`, so the buffer can grow to fit. There is one
  // retry: a value that grows again in between makes the read fail.
  if (status == os::ERROR_MORE_DATA) {
    bytes.assign(size, 0);
    status = os::RegQueryValueExW(key.Get(), valueName, nullptr, &type, bytes.data(), &size);
  }
  if (status != os::ERROR_SUCCESS) return false;
  // `size` is now the byte count really delivered; without the cut, unused zero bytes of the
  // buffer would be taken for part of the value.
  bytes.resize(size);
  *value = StringFromRegistryBytes(bytes);
  // The added 1 is the terminator: 24 units need (24 + 1) * 2 = 50 bytes.
  return (value->size() + 1) * sizeof(char16_t) <= capacityBytes;
}


namespace {

// The adapter class of the identity record's PCI ids, for chips the chip
// type does not name.
uint32_t AdapterClassOfIds(const AdapterInfo& info) {
  constexpr uint16_t kSecondVendor = 0x5c31;
  constexpr uint16_t kSecondVendorBoard = 0x4A70;
  // These device ids decide without a look at the vendor id. An id of 0 falls back on whether
  // Values[2] is set.
  switch (info.DeviceId) {
    case 0x4A10:
      return LANORIC_ADAPTER_CLASS_1;
    case 0x4A30:
    case 0x4A50:
      return LANORIC_ADAPTER_CLASS_2;
    case 0x4A40:
      return LANORIC_ADAPTER_CLASS_4;
    case 0x4A60:
      return LANORIC_ADAPTER_CLASS_8;
    case 0:
      return info.Values[2] != 0 ? LANORIC_ADAPTER_CLASS_1 : 0;
    default:
      break;
  }
  // This board's device id does not settle the class, so the subsystem id does, and only when both
  // the vendor and the subsystem vendor match. A result of 0 means no class is known.
  if (info.VendorId == kSecondVendor && info.DeviceId == kSecondVendorBoard && info.SubsystemVendorId == kSecondVendor) {
    switch (info.SubsystemId) {
      case 0x1103:
        return LANORIC_ADAPTER_CLASS_1;
      case 0x4B10:
        return LANORIC_ADAPTER_CLASS_4;
      case 0x4C00:
        return LANORIC_ADAPTER_CLASS_2;
      default:
        return 0;
    }
  }
  return 0;
}

// The chip type wins over the ids, which count only for GigabitClass::None. The chip type is that
// of the current adapter, not one taken from `info`, so `info` has to describe the same adapter.
uint32_t AdapterClassOf(const AdapterInfo& info) {
  switch (GigabitClassOf(hw::CurrentChipType())) {
    case GigabitClass::EarlyGiga:
      return LANORIC_ADAPTER_CLASS_2;
    case GigabitClass::FastPhy:
      return LANORIC_ADAPTER_CLASS_8;
    case GigabitClass::LaterGiga:
      return LANORIC_ADAPTER_CLASS_4;
    case GigabitClass::None:
      break;
  }
  return AdapterClassOfIds(info);
}

// Copies instead of casting because an offset into the byte record need not be aligned for T. The
// caller must keep offset + sizeof(T) inside the record.
template <typename T>
T Field(const uint8_t* record, uint32_t offset) {
  T value{};
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// The MAC address is required: without it the user sees a message box and the call returns 0. The
// identity record is optional, and its absence still returns 1, with marker values in the fields.
int GetAdapterInfo(AdapterInfo* info) {
  uint8_t mac[kMacAddressBytes] = {};
  uint32_t returned = 0;
  if (API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned) != 1) {
    ShowMessageBox(kMacAddressError);
    return 0;
  }
  std::memcpy(info->MacAddress, mac, sizeof mac);
  uint8_t record[dc::kAdapterIdentityBytes] = {};
  if (API_GetOID(dc::kOidAdapterIdentity, record, sizeof record, &returned) != 1) {
    // Class 0 and all-one bits mark the identity as unknown; the MAC address stored above stays
    // valid.
    info->AdapterClass = 0;
    for (uint32_t& value : info->Values) value = 0xFFFFFFFFu;
    info->VendorId = info->DeviceId = info->SubsystemVendorId = info->SubsystemId = 0xFFFF;
    info->Extra = 0xFF;
    return 1;
  }
  for (uint32_t i = 0; i < dc::kIdentityValueCount; ++i) {
    info->Values[i] = Field<uint32_t>(record, dc::kIdentityValuesOffset + 4 * i);
  }
  info->VendorId = Field<uint16_t>(record, dc::kIdentityVendorOffset);
  info->DeviceId = Field<uint16_t>(record, dc::kIdentityDeviceOffset);
  info->SubsystemVendorId = Field<uint16_t>(record, dc::kIdentitySubsystemVendorOffset);
  info->SubsystemId = Field<uint16_t>(record, dc::kIdentitySubsystemOffset);
  info->Extra = record[dc::kIdentityByteOffset];
  // Has to come after the fields above, since the class may be derived from the ids and Values[2].
  info->AdapterClass = AdapterClassOf(*info);
  return 1;
}

void StoreIp(uint8_t* ip, const std::array<uint8_t, 4>& address) { std::memcpy(ip, address.data(), 4); }

// Vista and later: the IP helper's record whose adapter name is the GUID.
int IpAddressFromIpHelper(uint8_t* ip) {
  // The helper's adapter names are 8-bit strings, so the GUID is narrowed for the comparison.
  const std::string guid = LowBytes(CurrentAdapterGuid());
  os::ULONG size = kIpHelperFirstBuffer;
  ByteBuffer buffer(size);
  if (!buffer.Ok()) return 1;
  os::DWORD status = os::GetAdaptersInfo(reinterpret_cast<os::IP_ADAPTER_INFO*>(buffer.data()), &size);
  // The first call has set `size` to what the whole list needs. The buffer is replaced, not
  // extended, as nothing in it is worth keeping.
  if (status == os::ERROR_BUFFER_OVERFLOW) {
    buffer = ByteBuffer(size);
    if (!buffer.Ok()) return 1;
    status = os::GetAdaptersInfo(reinterpret_cast<os::IP_ADAPTER_INFO*>(buffer.data()), &size);
  }
  if (status != os::ERROR_SUCCESS) return 1;
  // The records are linked inside `buffer`, so it must outlive the walk.
  for (auto* adapter = reinterpret_cast<const os::IP_ADAPTER_INFO*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    // The extra zero byte ends the string even if the field is filled to its last character.
    char name[sizeof adapter->AdapterName + 1] = {};
    std::memcpy(name, adapter->AdapterName, sizeof adapter->AdapterName);
    if (guid != name) continue;
    char text[sizeof adapter->IpAddressList.IpAddress + 1] = {};
    std::memcpy(text, adapter->IpAddressList.IpAddress, sizeof adapter->IpAddressList.IpAddress);
    // Looks at the first address of the adapter's list. Text that does not parse leaves `ip`
    // untouched.
    if (auto address = ParseIpv4Text(std::string_view(text))) StoreIp(ip, *address);
  }
  // The result is 1 on every path of this function, so it does not tell whether an address was
  // stored; `ip` keeps the caller's bytes when none was found.
  return 1;
}

// Before Vista: the TCP/IP interface key, and the address only while the
// cable is connected. The caller's bytes change only once the call has
// gone through (0.0.0.0 when no address is to be had).
int IpAddressFromInterfaceKey(uint8_t* ip) {
  // A key that cannot be opened is the one case that returns 0, and `ip` is then unchanged.
  RegistryKey key;
  if (key.Open(os::HKEY_LOCAL_MACHINE, std::u16string(kTcpipInterfacesKey) + CurrentAdapterGuid(), os::KEY_READ) !=
      os::ERROR_SUCCESS) {
    return 0;
  }
  std::array<uint8_t, 4> address{};
  // A missing EnableDHCP counts as 0 and leads to the static address.
  std::optional<uint32_t> dhcp = key.ReadDword(u"EnableDHCP");
  std::u16string text;
  if (dhcp && *dhcp != 0) {
    text = key.ReadString(u"DhcpIPAddress", kIpAddressReadBytes).value_or(u"");
  } else {
    // IPAddress is a list of strings, so it is read as bytes.
    std::optional<std::vector<uint8_t>> bytes = key.ReadBytes(u"IPAddress", kIpAddressReadBytes);
    if (bytes) text = StringFromRegistryBytes(*bytes);  // the first string of the list
  }
  uint32_t media = 0;
  uint32_t returned = 0;
  // A failed status query is treated like an unplugged cable: `address` stays 0.0.0.0.
  if (API_GetOID(dc::OID_GEN_MEDIA_CONNECT_STATUS, &media, sizeof media, &returned) == 1 &&
      media == dc::kMediaStateConnected) {
    if (auto parsed = ParseIpv4Text(std::u16string_view(text))) address = *parsed;
  }
  StoreIp(ip, address);
  return 1;
}

// The 8-bit readers: the connection key through the 8-bit registry calls,
// 50 bytes offered; a value that does not fit with its terminator is
// refused and the caller's buffer left alone.
int ReadConnectionValueA(const char* valueName, char* out) {
  std::u16string path = CurrentConnectionKeyPath();
  if (path.empty()) return 0;
  os::HKEY key = nullptr;
  if (os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, LowBytes(path).c_str(), 0, os::KEY_READ, &key) != os::ERROR_SUCCESS) {
    return 0;
  }
  char value[LANORIC_CONNECTION_VALUE_A_BYTES] = {};
  os::DWORD type = 0;
  os::DWORD size = sizeof value;
  const os::LSTATUS status =
      os::RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<os::BYTE*>(value), &size);
  // Closed before the result is judged, so the returns below cannot leak the handle.
  os::RegCloseKey(key);
  if (status != os::ERROR_SUCCESS || size > sizeof value) return 0;
  // Registry data need not end in a terminator, so the search stops at the bytes delivered and the
  // length falls back to `size`.
  const void* terminator = std::memchr(value, '\0', size);
  const size_t length = terminator != nullptr ? static_cast<size_t>(static_cast<const char*>(terminator) - value) : size;
  // With the 50-byte buffer, 49 characters still fit with their terminator, while 50 bytes without
  // one are refused.
  if (length >= sizeof value) return 0;
  std::memcpy(out, value, length);
  out[length] = '\0';
  return 1;
}

}  // namespace

}  // namespace lanoric

using namespace lanoric;

extern "C" {

int API_GetPnpInstanceID_W(LanoricWChar* id) {
  return GuardExport(0, [&] {
    if (id == nullptr) return 0;
    std::u16string value;
    // The maximum capacity switches off the length check of ReadConnectionValue, so a value that
    // is too long gets to the check below, which empties the caller's buffer. A failed read leaves
    // that buffer alone.
    if (!ReadConnectionValue(u"PnpInstanceID", std::numeric_limits<size_t>::max(), &value)) return 0;
    char16_t* out = AsUtf16(id);
    // The caller's buffer is the header's 100 units, terminator included.
    if (value.size() >= LANORIC_PNP_INSTANCE_ID_CHARS) {
      out[0] = u'\0';
      return 0;
    }
    CopyToSlot(out, LANORIC_PNP_INSTANCE_ID_CHARS, value);
    return 1;
  });
}

int API_GetPnpInstanceID_A(char* id) {
  return GuardExport(0, [&] {
    if (id == nullptr) return 0;
    return ReadConnectionValueA("PnpInstanceID", id);
  });
}

int API_GetConnName_W(LanoricWChar* name) {
  return GuardExport(0, [&] {
    if (name == nullptr) return 0;
    std::u16string value;
    // Same scheme as in API_GetPnpInstanceID_W: a failed read changes nothing, an overlong name
    // leaves an empty string.
    if (!ReadConnectionValue(u"Name", std::numeric_limits<size_t>::max(), &value)) return 0;
    char16_t* out = AsUtf16(name);
    // The caller's buffer is the header's LANORIC_CONNECTION_NAME_CHARS units.
    if (value.size() >= LANORIC_CONNECTION_NAME_CHARS) {
      out[0] = u'\0';
      return 0;
    }
    CopyToSlot(out, LANORIC_CONNECTION_NAME_CHARS, value);
    return 1;
  });
}

int API_GetConnName_A(char* name) {
  return GuardExport(0, [&] {
    if (name == nullptr) return 0;
    // Registry value names ignore case, so this is the value the wide form reads as "Name".
    return ReadConnectionValueA("name", name);
  });
}

int API_GetSrcMac(uint8_t* mac) {
  return GuardExport(0, [&] {
    if (mac == nullptr) return 0;
    // Queried into a local so that a failed request cannot leave a partial address in `mac`.
    // Unlike GetAdapterInfo, it shows no message box.
    uint8_t address[kMacAddressBytes] = {};
    uint32_t returned = 0;
    if (API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, address, sizeof address, &returned) != 1) return 0;
    std::memcpy(mac, address, sizeof address);
    return 1;
  });
}

int API_GetDID(uint16_t* deviceId) {
  return GuardExport(0, [&] {
    if (deviceId == nullptr) return 0;
    // Comes from the PCI configuration space, not from the identity record that API_GetAdapterInfo
    // uses.
    std::optional<uint16_t> id = hw::ReadDeviceId();
    if (!id) return 0;
    *deviceId = *id;
    return 1;
  });
}

// Hands out the undecoded record, so `out` needs room for kAdapterIdentityBytes. A refused query
// returns 0 here, where API_GetAdapterInfo would fill in markers and return 1.
int API_KWGetAdapterInfo(uint8_t* out) {
  return GuardExport(0, [&] {
    if (out == nullptr) return 0;
    uint8_t record[dc::kAdapterIdentityBytes] = {};
    uint32_t returned = 0;
    if (API_GetOID(dc::kOidAdapterIdentity, record, sizeof record, &returned) != 1) return 0;
    std::memcpy(out, record, sizeof record);
    return 1;
  });
}

int API_GetAdapterInfo(AdapterInfo* info) {
  return GuardExport(0, [&] {
    if (info == nullptr) return 0;
    return GetAdapterInfo(info);
  });
}

int API_GetGuid(LanoricWChar* guid) {
  return GuardExport(0, [&] {
    if (guid == nullptr || State().adapterTable.currentIndex < 0) return 0;
    const std::u16string name = CurrentDeviceName();
    // Drops the 8-character prefix: "\DEVICE\{...}" becomes "{...}". A name with nothing after the
    // prefix gives an empty string, and the call still returns 1.
    const std::u16string tail = name.size() > kDevicePrefixChars ? name.substr(kDevicePrefixChars) : std::u16string();
    CopyToSlot(AsUtf16(guid), LANORIC_GUID_CHARS, tail);
    return 1;
  });
}

int API_GetIPAddress(uint8_t* ip) {
  return GuardExport(0, [&] {
    if (ip == nullptr || State().adapterTable.currentIndex < 0) return 0;
    return OsIsVistaOrLater() ? IpAddressFromIpHelper(ip) : IpAddressFromInterfaceKey(ip);
  });
}

}  // extern "C"
