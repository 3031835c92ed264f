// SetupAPI and the configuration manager on the simulated machine: device
// information lists over the device inventory, device registry properties
// read from the Enum key, the device's driver and hardware keys, property
// changes through the class installer, device-node status, and INF files.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/platform.h"
#include "sim/device_inventory.h"
#include "sim/host_internal.h"
#include "sim/inf_file.h"
#include "sim/text.h"
#include "sim/windows_paths.h"

namespace sim {
namespace {

using Kind = Machine::HandleObject::Kind;

// Ends in a backslash so that a device instance ID can be appended directly. The class root below
// has none, because it is itself opened as a key.
constexpr char16_t kEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum\\";
constexpr char16_t kClassKeyRoot[] = u"SYSTEM\\CurrentControlSet\\Control\\Class";
// The profile-specific counterpart of SYSTEM\CurrentControlSet\. SetupDiOpenDevRegKey puts one or
// the other in front of the same relative path, so both must end at the same level and with a
// backslash.
constexpr char16_t kProfileRoot[] = u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\";
constexpr char16_t kDeviceParameters[] = u"\\Device Parameters";
// GUID_NDIS_LAN_CLASS: the device interface every started network adapter
// registers.
constexpr char16_t kNdisLanInterfaceClass[] = u"{AD498944-762F-11D0-8DCB-00C04FC3358C}";
constexpr uint32_t kErrorInvalidHwProfile = 0xE0000210u;
// The open flags that are accepted, 0x6 together. SetupDiOpenDeviceInfoW refuses a call with any
// other bit set and does not act on these two.
constexpr os::DWORD kDiodFlags = 0x2 | 0x4;  // DIOD_INHERIT_CLASSDRVS, DIOD_CANCEL_REMOVE
// Cache bits that SetupOpenInfFileW strips before it judges the style: 0x12 becomes 0x2, while
// 0x10 alone becomes 0 and is refused.
constexpr os::DWORD kInfCacheFlags = 0x10 | 0x20 | 0x40;
// The root of the device tree. DevNodeStatus answers for it directly, without asking the
// inventory.
constexpr os::DWORD kRootDevInst = 1;
// 16 MiB, or 16777216 bytes. A file of exactly this size is still read.
constexpr size_t kMaxInfFileBytes = 16u << 20;

// ------------------------------------------------------------------- GUIDs

int HexDigit(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::optional<os::GUID> ParseGuid(std::u16string_view text) {
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return std::nullopt;
  uint8_t bytes[16];
  size_t at = 1;
  for (size_t i = 0; i < 16; ++i) {
    // The dash positions. Four bytes read from position 1 bring the index to 9, and the later
    // groups end at 14, 19 and 24. A dash anywhere else fails as a hex digit.
    if (at == 9 || at == 14 || at == 19 || at == 24) {
      if (text[at] != u'-') return std::nullopt;
      ++at;
    }
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
    at += 2;
  }
  os::GUID guid{};
  // The first three fields are numbers, so their bytes are combined most significant first,
  // whatever the host's byte order; Data4 is a plain byte array and keeps the text order.
  // "{AD498944-762F-..." gives Data1 0xAD498944 and Data2 0x762F. The casts matter: without them a
  // first byte of 0x80 or more would be shifted into the sign bit of an int.
  guid.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

// Comparing raw bytes is valid because the fields, of 4, 2, 2 and 8 bytes, leave no padding
// between them.
bool SameGuid(const os::GUID& a, const os::GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// --------------------------------------------------------- handle objects

struct DeviceInfoList final : Machine::HandleObject {
  struct Element {
    // Identifies the device by number rather than by pointer; Resolve looks the node up again on
    // each use.
    uint32_t devInst = 0;
    os::GUID classGuid{};
    std::vector<uint8_t> installParams;  // empty: none set
  };
  // Set when the list was made for one setup class. SetupDiOpenDeviceInfoW then refuses to add
  // devices of another class. Lists for all classes or for interfaces leave it false.
  bool hasClass = false;
  os::GUID classGuid{};
  std::vector<Element> elements;
  // Parameters set for the list as a whole. They apply to an element that has none of its own.
  std::vector<uint8_t> listInstallParams;
};

// A parsed INF file behind an HINF. Line contexts refer to it by handle and indexes, so it has to
// stay open while they are in use.
struct InfHandle final : Machine::HandleObject {
  InfFile inf;
};

// Turns a handle into its list, or null when the handle is not a device information list. Callers
// must test the result and choose the error themselves.
DeviceInfoList* ListOf(os::HDEVINFO handle) {
  return dynamic_cast<DeviceInfoList*>(LookupObject(handle, Kind::DeviceInfoList));
}

InfHandle* InfOf(const void* handle) { return dynamic_cast<InfHandle*>(LookupObject(handle, Kind::InfFile)); }

// Sets the last error and returns the given failure value. The API's failure values differ here: 0
// for BOOL, but an invalid-handle constant for lists, INF files and registry keys.
template <class Result>
Result Fail(uint32_t error, Result result) {
  SetError(error);
  return result;
}

std::u16string EnumKeyOf(const DeviceNode& node) { return kEnumKey + node.adapter.pnpInstanceId; }

// The device's class, as its Enum key says.
std::optional<os::GUID> ClassOf(const DeviceNode& node) {
  // A device without a readable ClassGUID string counts as having no class, and both
  // SetupDiGetClassDevsW and SetupDiOpenDeviceInfoW then treat it as unknown.
  const Registry::Value* value = CurrentMachine().Registry().GetValue(EnumKeyOf(node), u"ClassGUID");
  if (value == nullptr || value->type != os::REG_SZ) return std::nullopt;
  // Going through c_str() cuts the text at its first null. A stored terminator would otherwise
  // make the length 39, and ParseGuid insists on 38.
  return ParseGuid(Utf16FromBytes(value->data.data(), value->data.size()).c_str());
}

// Writes the element's identity into the caller's structure. Reserved holds the index plus one, so
// that 0 can mean "never filled in". The size field is left alone; callers check it beforehand.
void FillData(const DeviceInfoList& list, size_t index, os::SP_DEVINFO_DATA* data) {
  data->ClassGuid = list.elements[index].classGuid;
  data->DevInst = list.elements[index].devInst;
  data->Reserved = index + 1;
}

// The list, element and device node a caller's SP_DEVINFO_DATA names.
uint32_t Resolve(os::HDEVINFO handle, const os::SP_DEVINFO_DATA* data, DeviceInfoList** list, size_t* index,
                 const DeviceNode** node) {
  *list = ListOf(handle);
  // Errors are returned rather than set, because the callers report failure in different ways,
  // some through Fail and some through FailKey. The outputs may be used only when the result is 0.
  if (*list == nullptr) return os::ERROR_INVALID_HANDLE;
  if (data == nullptr) return os::ERROR_INVALID_PARAMETER;
  if (data->cbSize != sizeof(os::SP_DEVINFO_DATA)) return os::ERROR_INVALID_USER_BUFFER;
  // The structure comes from the caller and may be stale or belong to another list, so both the
  // position and the device number must match. In a list of two elements, Reserved may be 1 or 2;
  // a 3 is refused before it is used as an index.
  if (data->Reserved == 0 || data->Reserved > (*list)->elements.size() ||
      (*list)->elements[data->Reserved - 1].devInst != data->DevInst) {
    return os::ERROR_INVALID_PARAMETER;
  }
  *index = data->Reserved - 1;
  *node = CurrentMachine().Inventory().Find(data->DevInst);
  if (*node == nullptr) return os::ERROR_NO_SUCH_DEVINST;
  return 0;
}

// Expands generic rights into the registry rights they stand for. The WOW64 bits are dropped
// because SetupDiOpenDevRegKey sets the handle's view itself. Bits are only added after that, so
// the generic ones remain in the result beside the specific ones.
os::DWORD GrantedKeyAccess(os::DWORD desired) {
  constexpr os::DWORD kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericExecute = 0x20000000u,
                      kGenericAll = 0x10000000u, kMaximumAllowed = 0x02000000u;
  os::DWORD granted = desired & ~(os::KEY_WOW64_32KEY | os::KEY_WOW64_64KEY);
  if (granted & (kGenericRead | kGenericExecute)) granted |= os::KEY_READ;
  if (granted & kGenericWrite) granted |= os::KEY_WRITE;
  if (granted & (kGenericAll | kMaximumAllowed)) granted |= os::KEY_ALL_ACCESS;
  return granted;
}

// SetupDiOpenDevRegKey reports failure as INVALID_HANDLE_VALUE, not as null, so its callers have
// to compare against that.
os::HKEY FailKey(uint32_t error) { return Fail(error, reinterpret_cast<os::HKEY>(os::INVALID_HANDLE_VALUE)); }

// Where each registry property lives in the device's Enum key.
struct PropertyRow {
  os::DWORD property;
  const char16_t* valueName;
};
// Adding a row is enough to make another property readable. A property number without a row is
// reported as having no data.
constexpr PropertyRow kProperties[] = {
    {os::SPDRP_DEVICEDESC, u"DeviceDesc"},
    {os::SPDRP_HARDWAREID, u"HardwareID"},
    {os::SPDRP_COMPATIBLEIDS, u"CompatibleIDs"},
    {os::SPDRP_SERVICE, u"Service"},
    {os::SPDRP_CLASS, u"Class"},
    {os::SPDRP_CLASSGUID, u"ClassGUID"},
    {os::SPDRP_DRIVER, u"Driver"},
    {os::SPDRP_CONFIGFLAGS, u"ConfigFlags"},
    {os::SPDRP_MFG, u"Mfg"},
    {os::SPDRP_FRIENDLYNAME, u"FriendlyName"},
    {os::SPDRP_LOCATION_INFORMATION, u"LocationInformation"},
    {os::SPDRP_UPPERFILTERS, u"UpperFilters"},
    {os::SPDRP_LOWERFILTERS, u"LowerFilters"},
};

// --------------------------------------------------------------- INF files

// Reads an INF file: a bare name from the machine's INF directory, a path
// from the file system. 0 or the error the open fails with.
uint32_t ReadInfText(std::u16string_view name, std::string* text) {
  Machine& machine = CurrentMachine();
  // Either slash counts as a separator. A name without one is looked up in the machine's INF
  // directory only and never reaches the file system.
  const size_t separator = name.find_last_of(u"\\/");
  const bool bare = separator == std::u16string_view::npos;
  const std::u16string infDirectory = machine.Os().windowsDirectory + u"\\INF";
  // A full path into the INF directory is also tried against the inventory first, by its last
  // component. Unlike a bare name, it falls through to the file system when the inventory does not
  // have it.
  if (bare || NamesEqual(name.substr(0, separator), infDirectory)) {
    const std::string* found = machine.Inventory().FindInfFile(bare ? name : name.substr(separator + 1));
    if (found != nullptr) {
      *text = *found;
      return 0;
    }
    if (bare) return os::ERROR_FILE_NOT_FOUND;
  }
  // A path on a drive ("Z:\\dir\\x.inf") reaches the real file through the
  // drive mapping; any other path is taken in the host's own form (a
  // relative one from the current directory, the same place either way).
  std::string realName = Utf16ToUtf8(name);
  if (name.size() >= 2 && name[1] == u':') {
    std::optional<std::string> real = RealPathOfWindows(AbsoluteWindowsPath(name, CurrentWindowsDirectory()));
    if (!real) return os::ERROR_PATH_NOT_FOUND;
    realName = *real;
  }
  // Only a regular file of a sane size is read: a directory, device or FIFO
  // is refused before it is opened.
  const std::filesystem::path path(realName);
  // The overloads taking an error code are used so that a file-system problem does not throw out
  // of an API call. When file_size fails it returns the largest possible value, so that case is
  // refused as too large.
  std::error_code status;
  if (!std::filesystem::exists(path, status)) return os::ERROR_FILE_NOT_FOUND;
  if (!std::filesystem::is_regular_file(path, status)) return os::ERROR_ACCESS_DENIED;
  if (std::filesystem::file_size(path, status) > kMaxInfFileBytes) return os::ERROR_NOT_ENOUGH_MEMORY;
  // Binary mode keeps the bytes as they are, without newline translation, for the parser.
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return os::ERROR_ACCESS_DENIED;
  std::string content;
  char buffer[4096];
  // The last block usually ends short, which makes read() fail although bytes arrived, so the
  // count is tested as well. A file of 5000 bytes yields 4096, then 904, then nothing, and the
  // loop ends.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    content.append(buffer, static_cast<size_t>(stream.gcount()));
    // Checked again while reading, because the file may have grown since it was measured. The
    // caller's string is assigned only after the whole read succeeds.
    if (content.size() > kMaxInfFileBytes) return os::ERROR_NOT_ENOUGH_MEMORY;
  }
  *text = std::move(content);
  return 0;
}

// The key a line answers to: its own, or the single value of a line without
// one.
const std::u16string* EffectiveKey(const InfLine& line) {
  if (line.hasKey) return &line.key;
  if (line.fields.size() == 1) return &line.fields[0];
  return nullptr;
}

// Turns a caller's context back into a line. The context is plain data in the caller's memory, so
// the handle and both indexes are checked before use. The error is written only when null is
// returned; a line returned here belongs to the open INF handle.
const InfLine* LineOf(const os::INFCONTEXT* context, uint32_t* error) {
  if (context == nullptr) {
    *error = os::ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  InfHandle* handle = InfOf(context->CurrentInf);
  if (handle == nullptr) {
    *error = os::ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // The section is tested first, since the second test already indexes with it.
  if (context->Section >= handle->inf.sections.size() ||
      context->Line >= handle->inf.sections[context->Section].lines.size()) {
    *error = os::ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  return &handle->inf.sections[context->Section].lines[context->Line];
}

}  // namespace
}  // namespace sim

namespace os {

using sim::Machine;

BOOL SetupDiClassGuidsFromNameW(const WCHAR* className, GUID* guidList, DWORD guidListSize, DWORD* requiredSize) {
  if (auto error = sim::InjectedFault("SetupDiClassGuidsFromNameW")) return sim::Fail<BOOL>(*error, 0);
  // The count is a required output here, unlike in the other calls of this file, where it may be
  // null.
  if (className == nullptr || requiredSize == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
  if (guidList == nullptr && guidListSize != 0) return sim::Fail<BOOL>(ERROR_INVALID_USER_BUFFER, 0);
  // The classes are the keys under Control\Class; each names itself.
  sim::Registry& registry = sim::CurrentMachine().Registry();
  std::vector<GUID> found;
  if (sim::Registry::Key* classes = registry.Find(sim::kClassKeyRoot)) {
    for (const auto& key : classes->subkeys) {
      const sim::Registry::Value* name = sim::Registry::FindValue(key.get(), u"Class");
      // Subkeys without a Class string are passed over, as are matching ones whose own name is not
      // a GUID.
      if (name == nullptr || name->type != REG_SZ) continue;
      const std::u16string text = sim::Utf16FromBytes(name->data.data(), name->data.size());
      if (!sim::NamesEqual(std::u16string_view(text.c_str()), sim::ViewOf(className))) continue;
      if (auto guid = sim::ParseGuid(key->name)) found.push_back(*guid);
    }
  }
  *requiredSize = static_cast<DWORD>(found.size());
  // Copies as many GUIDs as fit and still fails when some are left over. With two matches and room
  // for one, the caller gets one GUID, a required size of 2 and ERROR_INSUFFICIENT_BUFFER. No
  // match at all is a success with a count of 0.
  for (size_t i = 0; i < found.size() && i < guidListSize; ++i) guidList[i] = found[i];
  if (found.size() > guidListSize) return sim::Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
  return 1;
}

// Builds a snapshot of the devices that pass the filters. An empty result is still a valid list,
// and devices that change later do not enter or leave it. The GUID means a setup class, or an
// interface class when DIGCF_DEVICEINTERFACE is given, and is ignored with DIGCF_ALLCLASSES.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, HWND parent, DWORD flags) {
  (void)parent;
  if (auto error = sim::InjectedFault("SetupDiGetClassDevsW")) return sim::Fail(*error, INVALID_DEVINFO_VALUE);
  const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
  if (classGuid == nullptr && !allClasses) return sim::Fail(ERROR_INVALID_PARAMETER, INVALID_DEVINFO_VALUE);
  Machine& machine = sim::CurrentMachine();
  auto list = std::make_unique<sim::DeviceInfoList>();
  list->kind = Machine::HandleObject::Kind::DeviceInfoList;
  const bool interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
  // Only a setup class is remembered on the list. An interface GUID must not be, because
  // SetupDiOpenDeviceInfoW compares the remembered one with the device's setup class.
  if (classGuid != nullptr && !allClasses && !interfaces) {
    list->hasClass = true;
    list->classGuid = *classGuid;
  }
  const std::u16string_view filter = sim::ViewOf(enumerator);
  // Dereferenced without a test because the constant is in the form ParseGuid accepts.
  const GUID lanInterface = *sim::ParseGuid(sim::kNdisLanInterfaceClass);
  for (const sim::DeviceNode& node : machine.Inventory().Nodes()) {
    std::optional<GUID> deviceClass = sim::ClassOf(node);
    if (!deviceClass) continue;  // no Enum key: not a device the configuration manager knows
    if ((flags & DIGCF_PRESENT) && !node.present) continue;
    if (interfaces) {
      // Only started devices have their interfaces enabled.
      if (!allClasses && !sim::SameGuid(*classGuid, lanInterface)) continue;
      if (!node.Started()) continue;
    } else if (!allClasses && !sim::SameGuid(*classGuid, *deviceClass)) {
      continue;
    }
    if (!filter.empty()) {
      const std::u16string& id = node.adapter.pnpInstanceId;
      // A filter with a backslash is a full instance ID and must match as a whole. Without one it
      // names an enumerator: "PCI" matches "PCI\..." but not "PCIX\...", since the character after
      // the prefix must be a backslash. The length test keeps that character inside the string.
      const bool whole = filter.find(u'\\') != std::u16string_view::npos;
      if (whole ? !sim::NamesEqual(id, filter)
                : !(sim::NameStartsWith(id, filter) && id.size() > filter.size() && id[filter.size()] == u'\\')) {
        continue;
      }
    }
    list->elements.push_back(sim::DeviceInfoList::Element{node.devInst, *deviceClass, {}});
  }
  return reinterpret_cast<HDEVINFO>(machine.AddHandle(std::move(list)));
}

// Callers count memberIndex up from 0 until ERROR_NO_MORE_ITEMS ends the walk. The size field must
// be set beforehand, as it is checked and not written.
BOOL SetupDiEnumDeviceInfo(HDEVINFO devInfo, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData) {
  if (auto error = sim::InjectedFault("SetupDiEnumDeviceInfo")) return sim::Fail<BOOL>(*error, 0);
  sim::DeviceInfoList* list = sim::ListOf(devInfo);
  if (list == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
  if (deviceInfoData == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
  if (deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return sim::Fail<BOOL>(ERROR_INVALID_USER_BUFFER, 0);
  if (memberIndex >= list->elements.size()) return sim::Fail<BOOL>(ERROR_NO_MORE_ITEMS, 0);
  sim::FillData(*list, memberIndex, deviceInfoData);
  return 1;
}

BOOL SetupDiOpenDeviceInfoW(HDEVINFO devInfo, const WCHAR* instanceId, HWND parent, DWORD openFlags,
                            SP_DEVINFO_DATA* deviceInfoData) {
  (void)parent;
  if (auto error = sim::InjectedFault("SetupDiOpenDeviceInfoW")) return sim::Fail<BOOL>(*error, 0);
  sim::DeviceInfoList* list = sim::ListOf(devInfo);
  if (list == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
  if (openFlags & ~sim::kDiodFlags) return sim::Fail<BOOL>(ERROR_INVALID_FLAGS, 0);
  // Checked before the list is touched, so a call with a malformed structure does not add the
  // device.
  if (deviceInfoData != nullptr && deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    return sim::Fail<BOOL>(ERROR_INVALID_USER_BUFFER, 0);
  }
  const sim::DeviceNode* node = sim::CurrentMachine().Inventory().FindByInstanceId(sim::ViewOf(instanceId));
  // An unknown device and one without a class end in the same error. From here on a class implies
  // a node, which is why the node is used below without another test.
  std::optional<GUID> deviceClass = node != nullptr ? sim::ClassOf(*node) : std::nullopt;
  if (!deviceClass) return sim::Fail<BOOL>(ERROR_NO_SUCH_DEVINST, 0);
  if (list->hasClass && !sim::SameGuid(list->classGuid, *deviceClass)) return sim::Fail<BOOL>(ERROR_CLASS_MISMATCH, 0);
  // A device already listed is reused, so opening it twice gives the same position and keeps any
  // install parameters it has.
  auto listed = std::find_if(list->elements.begin(), list->elements.end(),
                             [&](const sim::DeviceInfoList::Element& e) { return e.devInst == node->devInst; });
  if (listed == list->elements.end()) {
    list->elements.push_back(sim::DeviceInfoList::Element{node->devInst, *deviceClass, {}});
    // The iterator has to be fetched again, because push_back may have moved the elements.
    listed = list->elements.end() - 1;
  }
  if (deviceInfoData != nullptr) sim::FillData(*list, static_cast<size_t>(listed - list->elements.begin()), deviceInfoData);
  return 1;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, WCHAR* id, DWORD idChars,
                                 DWORD* requiredChars) {
  if (auto error = sim::InjectedFault("SetupDiGetDeviceInstanceIdW")) return sim::Fail<BOOL>(*error, 0);
  sim::DeviceInfoList* list = nullptr;
  size_t index = 0;
  const sim::DeviceNode* node = nullptr;
  if (uint32_t error = sim::Resolve(devInfo, deviceInfoData, &list, &index, &node)) return sim::Fail<BOOL>(error, 0);
  const std::u16string& text = node->adapter.pnpInstanceId;
  // Counted in characters including the terminator: an ID of 20 characters needs 21. The count is
  // stored before the buffer is checked, so a failed call still tells the caller what to allocate.
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (requiredChars != nullptr) *requiredChars = needed;
  if (id == nullptr && idChars != 0) return sim::Fail<BOOL>(ERROR_INVALID_USER_BUFFER, 0);
  // The count is at least 1, so a null buffer, which may only come with size 0, ends here and is
  // not written to.
  if (idChars < needed) return sim::Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
  std::copy(text.begin(), text.end(), id);
  id[text.size()] = 0;
  return 1;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
  if (auto error = sim::InjectedFault("SetupDiGetDeviceRegistryPropertyW")) return sim::Fail<BOOL>(*error, 0);
  sim::DeviceInfoList* list = nullptr;
  size_t index = 0;
  const sim::DeviceNode* node = nullptr;
  if (uint32_t error = sim::Resolve(devInfo, deviceInfoData, &list, &index, &node)) return sim::Fail<BOOL>(error, 0);
  // Numbers outside the API's range are an invalid property; numbers inside it without a row or a
  // value are missing data. Callers can tell the two apart by the error.
  if (property >= SPDRP_MAXIMUM_PROPERTY) return sim::Fail<BOOL>(ERROR_INVALID_REG_PROPERTY, 0);
  if (buffer == nullptr && bufferSize != 0) return sim::Fail<BOOL>(ERROR_INVALID_USER_BUFFER, 0);
  const auto row = std::find_if(std::begin(sim::kProperties), std::end(sim::kProperties),
                                [&](const sim::PropertyRow& r) { return r.property == property; });
  // Properties this machine does not keep are absent, as unset ones are.
  if (row == std::end(sim::kProperties)) return sim::Fail<BOOL>(ERROR_INVALID_DATA, 0);
  const sim::Registry::Value* value =
      sim::CurrentMachine().Registry().GetValue(sim::EnumKeyOf(*node), row->valueName);
  if (value == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_DATA, 0);
  // This size is in bytes, as the registry stores the value, while SetupDiGetDeviceInstanceIdW
  // counts characters. The type and size are filled in even when the buffer turns out too small.
  const DWORD size = static_cast<DWORD>(value->data.size());
  if (propertyRegDataType != nullptr) *propertyRegDataType = value->type;
  if (requiredSize != nullptr) *requiredSize = size;
  if (bufferSize < size) return sim::Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
  // An empty value can get this far with a null buffer, so nothing is copied then.
  if (size != 0) std::memcpy(buffer, value->data.data(), size);
  return 1;
}

// Opens a key that already exists; a missing one is an error and is not created. The handle is an
// ordinary registry key handle, separate from the list it was opened through.
HKEY SetupDiOpenDevRegKey(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, DWORD scope, DWORD hwProfile,
                          DWORD keyType, DWORD samDesired) {
  if (auto error = sim::InjectedFault("SetupDiOpenDevRegKey")) return sim::FailKey(*error);
  sim::DeviceInfoList* list = nullptr;
  size_t index = 0;
  const sim::DeviceNode* node = nullptr;
  if (uint32_t error = sim::Resolve(devInfo, deviceInfoData, &list, &index, &node)) return sim::FailKey(error);
  if (scope != DICS_FLAG_GLOBAL && scope != DICS_FLAG_CONFIGSPECIFIC) return sim::FailKey(ERROR_INVALID_FLAGS);
  if (keyType != DIREG_DEV && keyType != DIREG_DRV) return sim::FailKey(ERROR_INVALID_FLAGS);
  // Only profile 0 is accepted with the profile-specific scope. With the global scope the number
  // is not looked at.
  if (scope == DICS_FLAG_CONFIGSPECIFIC && hwProfile != 0) return sim::FailKey(sim::kErrorInvalidHwProfile);
  Machine& machine = sim::CurrentMachine();
  sim::Registry& registry = machine.Registry();
  std::u16string path;
  if (keyType == DIREG_DRV) {
    // The driver key is the Class subkey the device's Enum key names.
    const sim::Registry::Value* driver = registry.GetValue(sim::EnumKeyOf(*node), u"Driver");
    if (driver == nullptr || driver->type != REG_SZ) return sim::FailKey(ERROR_KEY_DOES_NOT_EXIST);
    const std::u16string name = sim::Utf16FromBytes(driver->data.data(), driver->data.size());
    // c_str() again drops a stored terminator, which would otherwise become part of the path. A
    // Driver value of "{class}\0001" leads to Control\Class\{class}\0001 below the prefix chosen
    // next.
    path = std::u16string(u"Control\\Class\\") + name.c_str();
  } else {
    path = u"Enum\\" + node->adapter.pnpInstanceId + sim::kDeviceParameters;
  }
  path = (scope == DICS_FLAG_CONFIGSPECIFIC ? std::u16string(sim::kProfileRoot)
                                             : std::u16string(u"SYSTEM\\CurrentControlSet\\")) +
         path;
  sim::Registry::Key* key = registry.Find(path);
  if (key == nullptr) return sim::FailKey(ERROR_KEY_DOES_NOT_EXIST);
  auto object = std::make_unique<Machine::HandleObject>();
  object->kind = Machine::HandleObject::Kind::RegistryKey;
  object->key = key;
  object->view = sim::Registry::View::Native64;
  object->access = sim::GrantedKeyAccess(samDesired);
  return reinterpret_cast<HKEY>(machine.AddHandle(std::move(object)));
}

// Stores install parameters for a later SetupDiCallClassInstaller and changes no device itself.
// With device data they belong to that element, without it to the whole list. A null pointer with
// size 0 clears what was stored.
BOOL SetupDiSetClassInstallParamsW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData,
                                   SP_CLASSINSTALL_HEADER* classInstallParams, DWORD classInstallParamsSize) {
  if (auto error = sim::InjectedFault("SetupDiSetClassInstallParamsW")) return sim::Fail<BOOL>(*error, 0);
  sim::DeviceInfoList* list = sim::ListOf(devInfo);
  if (list == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
  std::vector<uint8_t>* target = &list->listInstallParams;
  if (deviceInfoData != nullptr) {
    size_t index = 0;
    const sim::DeviceNode* node = nullptr;
    if (uint32_t error = sim::Resolve(devInfo, deviceInfoData, &list, &index, &node)) return sim::Fail<BOOL>(error, 0);
    target = &list->elements[index].installParams;
  }
  if (classInstallParams == nullptr) {
    if (classInstallParamsSize != 0) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    target->clear();
    return 1;
  }
  // The size the caller states is tested first, so that the header is read only when it is claimed
  // to be there in full.
  if (classInstallParamsSize < sizeof(SP_CLASSINSTALL_HEADER) ||
      classInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) {
    return sim::Fail<BOOL>(ERROR_INVALID_USER_BUFFER, 0);
  }
  // Property changes are checked in full here: exact size, state change in range and a known
  // scope. Parameters for other install functions are stored with only their header checked.
  if (classInstallParams->InstallFunction == DIF_PROPERTYCHANGE) {
    if (classInstallParamsSize != sizeof(SP_PROPCHANGE_PARAMS)) return sim::Fail<BOOL>(ERROR_INVALID_USER_BUFFER, 0);
    const auto* change = reinterpret_cast<const SP_PROPCHANGE_PARAMS*>(classInstallParams);
    if (change->StateChange < DICS_ENABLE || change->StateChange > DICS_PROPCHANGE) {
      return sim::Fail<BOOL>(ERROR_INVALID_FLAGS, 0);
    }
    if (change->Scope != DICS_FLAG_GLOBAL && change->Scope != DICS_FLAG_CONFIGSPECIFIC) {
      return sim::Fail<BOOL>(ERROR_INVALID_FLAGS, 0);
    }
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(classInstallParams);
  // The bytes are copied, so the caller may reuse or free its structure after the call.
  target->assign(bytes, bytes + classInstallParamsSize);
  return 1;
}

// Applies the stored property change to one device. Device data is required even when the
// parameters were set for the whole list, because Resolve refuses a null pointer. The parameters
// stay stored, so calling again repeats the change.
BOOL SetupDiCallClassInstaller(UINT installFunction, HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData) {
  if (auto error = sim::InjectedFault("SetupDiCallClassInstaller")) return sim::Fail<BOOL>(*error, 0);
  sim::DeviceInfoList* list = sim::ListOf(devInfo);
  if (list == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
  // Only property changes are modelled.
  if (installFunction != DIF_PROPERTYCHANGE) return sim::Fail<BOOL>(ERROR_NOT_SUPPORTED, 0);
  size_t index = 0;
  const sim::DeviceNode* node = nullptr;
  if (uint32_t error = sim::Resolve(devInfo, deviceInfoData, &list, &index, &node)) return sim::Fail<BOOL>(error, 0);
  const std::vector<uint8_t>& own = list->elements[index].installParams;
  // The element's own parameters replace the list's entirely. If they are for another install
  // function, the call fails and does not fall back to the list.
  const std::vector<uint8_t>& params = own.empty() ? list->listInstallParams : own;
  SP_PROPCHANGE_PARAMS change{};
  // The stored bytes may be of any length for other functions, so the size must match before they
  // are copied into the structure. Copying also avoids reading it through a possibly misaligned
  // pointer.
  if (params.size() != sizeof change) return sim::Fail<BOOL>(ERROR_NO_CLASSINSTALL_PARAMS, 0);
  std::memcpy(&change, params.data(), sizeof change);
  if (change.ClassInstallHeader.InstallFunction != DIF_PROPERTYCHANGE) {
    return sim::Fail<BOOL>(ERROR_NO_CLASSINSTALL_PARAMS, 0);
  }
  if (!node->present) return sim::Fail<BOOL>(ERROR_NO_SUCH_DEVINST, 0);
  sim::DeviceInventory& inventory = sim::CurrentMachine().Inventory();
  const bool configSpecific = change.Scope == DICS_FLAG_CONFIGSPECIFIC;
  bool done = false;
  switch (change.StateChange) {
    case DICS_ENABLE:
      done = inventory.SetEnabled(node->devInst, true, configSpecific);
      break;
    case DICS_DISABLE:
      // Disabling asks the device's current status first; enabling and restarting have no such
      // condition.
      if (!(node->Status() & sim::kDnDisableable)) return sim::Fail<BOOL>(ERROR_NOT_DISABLEABLE, 0);
      done = inventory.SetEnabled(node->devInst, false, configSpecific);
      break;
    // Only DICS_PROPCHANGE gets here, because SetupDiSetClassInstallParamsW stores no property
    // change outside the range from DICS_ENABLE to DICS_PROPCHANGE.
    default:
      done = inventory.Restart(node->devInst);
      break;
  }
  if (!done) return sim::Fail<BOOL>(ERROR_NO_SUCH_DEVINST, 0);
  return 1;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO devInfo) {
  if (auto error = sim::InjectedFault("SetupDiDestroyDeviceInfoList")) return sim::Fail<BOOL>(*error, 0);
  if (sim::ListOf(devInfo) == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
  sim::CurrentMachine().RemoveHandle(reinterpret_cast<HANDLE>(devInfo));
  return 1;
}

namespace {

// Shared by both status calls, which differ in the machine argument and in the name used for fault
// injection. Results are CR_ codes, and the two outputs are written only on success.
DWORD DevNodeStatus(ULONG* status, ULONG* problemNumber, DWORD devInst, ULONG flags, HMACHINE machine) {
  if (machine != nullptr) return CR_INVALID_MACHINENAME;  // only this machine is known
  if (status == nullptr || problemNumber == nullptr) return CR_INVALID_POINTER;
  if (flags != 0) return CR_INVALID_FLAG;
  if (devInst == sim::kRootDevInst) {
    *status = DN_ROOT_ENUMERATED | DN_DRIVER_LOADED | DN_STARTED | DN_NT_ENUMERATOR | DN_NT_DRIVER;
    *problemNumber = 0;
    return CR_SUCCESS;
  }
  const sim::DeviceNode* node = sim::CurrentMachine().Inventory().Find(devInst);
  // A number the inventory does not know and a known device that is absent get different codes, so
  // callers can tell them apart.
  if (node == nullptr) return CR_INVALID_DEVNODE;
  if (!node->present) return CR_NO_SUCH_DEVINST;
  *status = node->Status();
  *problemNumber = node->Problem();
  return CR_SUCCESS;
}

}  // namespace

// Configuration-manager calls return their CONFIGRET and leave the last
// error alone; an injected fault's number is returned as it is.
DWORD CM_Get_DevNode_Status_Ex(ULONG* status, ULONG* problemNumber, DWORD devInst, ULONG flags, HMACHINE machine) {
  if (auto error = sim::InjectedFault("CM_Get_DevNode_Status_Ex")) return *error;
  return DevNodeStatus(status, problemNumber, devInst, flags, machine);
}

DWORD CM_Get_DevNode_Status(ULONG* status, ULONG* problemNumber, DWORD devInst, ULONG flags) {
  if (auto error = sim::InjectedFault("CM_Get_DevNode_Status")) return *error;
  return DevNodeStatus(status, problemNumber, devInst, flags, nullptr);
}

HINF SetupOpenInfFileW(const WCHAR* fileName, const WCHAR* infClass, DWORD infStyle, UINT* errorLine) {
  if (auto error = sim::InjectedFault("SetupOpenInfFileW")) return sim::Fail(*error, INVALID_HINF_VALUE);
  // Cleared first, so a nonzero line number comes only from the parser; a missing file or a wrong
  // style leaves it at 0.
  if (errorLine != nullptr) *errorLine = 0;
  if (fileName == nullptr || *fileName == 0) return sim::Fail(ERROR_INVALID_PARAMETER, INVALID_HINF_VALUE);
  // After the cache bits are removed, at least one of the two styles must remain and nothing else.
  // Giving both accepts a file of either kind.
  const DWORD styles = infStyle & ~sim::kInfCacheFlags;
  if (styles == 0 || (styles & ~(INF_STYLE_OLDNT | INF_STYLE_WIN4)) != 0) {
    return sim::Fail(ERROR_INVALID_PARAMETER, INVALID_HINF_VALUE);
  }
  std::string text;
  if (uint32_t error = sim::ReadInfText(sim::ViewOf(fileName), &text)) return sim::Fail(error, INVALID_HINF_VALUE);
  auto handle = std::make_unique<sim::InfHandle>();
  handle->kind = Machine::HandleObject::Kind::InfFile;
  sim::InfParseError parseError;
  if (!sim::ParseInf(text, &handle->inf, &parseError)) {
    if (errorLine != nullptr) *errorLine = parseError.line;
    return sim::Fail(parseError.error, INVALID_HINF_VALUE);
  }
  const bool win4 = handle->inf.IsWin4Style();
  // The file's actual style must be among those asked for: a Win4 file opened with INF_STYLE_OLDNT
  // alone is refused.
  if (!((win4 && (styles & INF_STYLE_WIN4)) || (!win4 && (styles & INF_STYLE_OLDNT)))) {
    return sim::Fail(ERROR_WRONG_INF_STYLE, INVALID_HINF_VALUE);
  }
  if (infClass != nullptr) {
    std::optional<std::u16string> className = handle->inf.ClassName();
    // When a class is asked for, an INF that names none is a mismatch too.
    if (!className || !sim::NamesEqual(*className, sim::ViewOf(infClass))) {
      return sim::Fail(ERROR_CLASS_MISMATCH, INVALID_HINF_VALUE);
    }
  }
  // The handle enters the table only after the last check, so on every earlier failure the parsed
  // file is released with its unique_ptr.
  return reinterpret_cast<HINF>(sim::CurrentMachine().AddHandle(std::move(handle)));
}

// Has no result to report with, so a handle that is not an open INF is ignored. It is also not
// subject to fault injection.
void SetupCloseInfFile(HINF inf) {
  if (sim::InfOf(inf) != nullptr) sim::CurrentMachine().RemoveHandle(reinterpret_cast<HANDLE>(inf));
}

// Finds the first line of a section, or the first one answering to the key when a key is given. An
// empty section, a missing section and an unmatched key end in the same error.
BOOL SetupFindFirstLineW(HINF inf, const WCHAR* section, const WCHAR* key, INFCONTEXT* context) {
  if (auto error = sim::InjectedFault("SetupFindFirstLineW")) return sim::Fail<BOOL>(*error, 0);
  sim::InfHandle* handle = sim::InfOf(inf);
  if (handle == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
  if (section == nullptr || context == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
  const size_t sectionIndex = handle->inf.SectionIndex(sim::ViewOf(section));
  if (sectionIndex == SIZE_MAX) return sim::Fail<BOOL>(ERROR_LINE_NOT_FOUND, 0);
  const std::vector<sim::InfLine>& lines = handle->inf.sections[sectionIndex].lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (key != nullptr) {
      const std::u16string* lineKey = sim::EffectiveKey(lines[i]);
      if (lineKey == nullptr || !sim::NamesEqual(*lineKey, sim::ViewOf(key))) continue;
    }
    context->Inf = inf;
    context->CurrentInf = inf;
    context->Section = static_cast<UINT>(sectionIndex);
    context->Line = static_cast<UINT>(i);
    return 1;
  }
  return sim::Fail<BOOL>(ERROR_LINE_NOT_FOUND, 0);
}

// Steps to the following line of the same section, whatever its key; the key given to
// SetupFindFirstLineW is not remembered.
BOOL SetupFindNextLine(const INFCONTEXT* contextIn, INFCONTEXT* contextOut) {
  if (auto error = sim::InjectedFault("SetupFindNextLine")) return sim::Fail<BOOL>(*error, 0);
  if (contextOut == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
  uint32_t error = 0;
  if (sim::LineOf(contextIn, &error) == nullptr) return sim::Fail<BOOL>(error, 0);
  // Needs no null test, since LineOf has just resolved the same handle.
  const sim::InfHandle* handle = sim::InfOf(contextIn->CurrentInf);
  if (contextIn->Line + 1 >= handle->inf.sections[contextIn->Section].lines.size()) {
    return sim::Fail<BOOL>(ERROR_LINE_NOT_FOUND, 0);
  }
  INFCONTEXT next = *contextIn;
  ++next.Line;
  *contextOut = next;
  return 1;
}

BOOL SetupGetStringFieldW(const INFCONTEXT* context, DWORD fieldIndex, WCHAR* buffer, DWORD bufferChars,
                          DWORD* requiredChars) {
  if (auto error = sim::InjectedFault("SetupGetStringFieldW")) return sim::Fail<BOOL>(*error, 0);
  uint32_t error = 0;
  const sim::InfLine* line = sim::LineOf(context, &error);
  if (line == nullptr) return sim::Fail<BOOL>(error, 0);
  const std::u16string* text = nullptr;
  if (fieldIndex == 0) {
    // Field 0 is the key. On a line without one it is the first value, so fields 0 and 1 give the
    // same text there. This also holds for lines of several values, which EffectiveKey leaves
    // without a key.
    text = line->hasKey ? &line->key : (line->fields.empty() ? nullptr : &line->fields[0]);
  } else if (fieldIndex <= line->fields.size()) {
    text = &line->fields[fieldIndex - 1];
  }
  if (text == nullptr) return sim::Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
  const DWORD needed = static_cast<DWORD>(text->size() + 1);
  if (requiredChars != nullptr) *requiredChars = needed;
  // Succeeds whatever bufferChars says, with the needed length, terminator included, already
  // stored if the caller asked for it.
  if (buffer == nullptr) return 1;  // a size query
  if (bufferChars < needed) return sim::Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
  std::copy(text->begin(), text->end(), buffer);
  buffer[text->size()] = 0;
  return 1;
}

}  // namespace os
