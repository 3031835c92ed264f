// The registry functions of the simulated machine: HKEY_LOCAL_MACHINE with
// exact value types and sizes, the 32-bit view of SOFTWARE, access rights on
// handles and deleted keys.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/text.h"

namespace sim {
namespace {

using Kind = Machine::HandleObject::Kind;
using Key = Registry::Key;
using View = Registry::View;

// Generic rights are turned into key rights by GrantedKeyAccess when a handle is made, because the
// later checks test specific bits such as KEY_QUERY_VALUE.
constexpr os::DWORD kGenericRead = 0x80000000u;
constexpr os::DWORD kGenericWrite = 0x40000000u;
constexpr os::DWORD kGenericExecute = 0x20000000u;
constexpr os::DWORD kGenericAll = 0x10000000u;
constexpr os::DWORD kMaximumAllowed = 0x02000000u;
// These bits choose a view of the registry and are not rights, so they are kept out of the access
// stored with a handle.
constexpr os::DWORD kViewFlags = os::KEY_WOW64_32KEY | os::KEY_WOW64_64KEY;

// The predefined root keys sit at 0x80000000..0x80000006, sign-extended.
constexpr uintptr_t kFirstPredefinedKey = static_cast<uintptr_t>(static_cast<intptr_t>(INT32_MIN));
constexpr uintptr_t kPredefinedKeyCount = 7;

// Grants what is asked for; refusals come later, when a call needs a right the handle lacks.
// GENERIC_READ with KEY_WOW64_32KEY loses the view flag and gains KEY_READ. The generic bit itself
// stays set, which does no harm as the checks here look at specific rights.
os::DWORD GrantedKeyAccess(os::DWORD desired) {
  os::DWORD granted = desired & ~kViewFlags;
  if (granted & (kGenericRead | kGenericExecute)) granted |= os::KEY_READ;
  if (granted & kGenericWrite) granted |= os::KEY_WRITE;
  if (granted & (kGenericAll | kMaximumAllowed)) granted |= os::KEY_ALL_ACCESS;
  return granted;
}

// What a key handle stands for.
struct KeyRef {
  Key* key = nullptr;  // null: a root other than HKLM, which is empty here
  View view = View::Native64;
  // Set by Resolve; the caller has to test it for the right its own operation needs.
  os::DWORD access = 0;
  Machine::HandleObject* object = nullptr;  // null for a predefined key
};

bool IsPredefined(os::HKEY key) {
  uintptr_t value = reinterpret_cast<uintptr_t>(key);
  return value >= kFirstPredefinedKey && value < kFirstPredefinedKey + kPredefinedKeyCount;
}

// Resolves a key handle; returns 0 or the error the call fails with.
uint32_t Resolve(os::HKEY handle, KeyRef* ref) {
  Machine& machine = CurrentMachine();
  // Tested before the other roots, since HKLM lies in the predefined range too and would otherwise
  // come out as an empty root.
  if (handle == os::HKEY_LOCAL_MACHINE) {
    ref->key = machine.Registry().Root();
    ref->access = os::KEY_ALL_ACCESS;
    return 0;
  }
  if (IsPredefined(handle)) {
    // With a null key and read rights, a query passes the access check and then finds nothing,
    // while a write is refused. Callers must test for null before they use the key.
    ref->key = nullptr;
    ref->access = os::KEY_READ;
    return 0;
  }
  Machine::HandleObject* object = LookupObject(handle, Kind::RegistryKey);
  if (object == nullptr) return os::ERROR_INVALID_HANDLE;
  ref->key = object->key;
  ref->view = object->view;
  ref->access = object->access;
  ref->object = object;
  // This reads through the handle's pointer, so the registry must keep a deleted key's memory
  // while handles still refer to it. The check sits here so that the calls which resolve a handle
  // all fail the same way.
  if (object->key->deleted) return os::ERROR_KEY_DELETED;
  return 0;
}

// Without a flag the new handle takes the view of the one it was opened from, so a 32-bit view
// chosen once carries on through relative opens.
View ViewFor(os::DWORD samDesired, View inherited) {
  if (samDesired & os::KEY_WOW64_32KEY) return View::Wow32;
  if (samDesired & os::KEY_WOW64_64KEY) return View::Native64;
  return inherited;
}

// A relative key path as the registry accepts it: no leading backslash, no
// empty component inside; one trailing backslash is allowed.
bool ValidRelativePath(std::u16string_view path) {
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return true;
  if (path.front() == u'\\') return false;
  return path.find(u"\\\\") == std::u16string_view::npos;
}

// The full path, from HKLM, that a relative path names in a view. The view
// matters where a path passes through HKLM\SOFTWARE; a handle already below
// it stays in the tree it was opened in.
std::u16string TargetPath(const Key* base, std::u16string_view relative, View view) {
  // The path is rebuilt from the key itself, not from the text the handle was opened with, so it
  // shows the tree the key really lies in.
  const std::u16string basePath = Registry::PathOf(base);
  std::u16string path = basePath;
  if (!relative.empty()) {
    // The path of HKLM is empty; a separator there would give a path with a leading backslash.
    if (!path.empty()) path += u"\\";
    path += relative;
  }
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  // From HKLM, SOFTWARE\X goes through MapView, and so does X from a handle on SOFTWARE. From a
  // handle on SOFTWARE\X the path is used as it stands: mapping it again could move the call to a
  // different tree than the one the handle is in.
  const bool abovePassage = basePath.empty() || NamesEqual(basePath, u"SOFTWARE");
  return abovePassage ? Registry::MapView(path, view) : path;
}

// The handle object holds a plain pointer and does not own the key. The view and access stored
// here are what Resolve gives back on later calls.
os::HKEY AddKeyHandle(Key* key, View view, os::DWORD access) {
  auto object = std::make_unique<Machine::HandleObject>();
  object->kind = Kind::RegistryKey;
  object->key = key;
  object->view = view;
  object->access = access;
  return reinterpret_cast<os::HKEY>(CurrentMachine().AddHandle(std::move(object)));
}

// Records a change that succeeded. Callers that remove something must call it before the removal,
// because the path and the name are read from the live key and value.
void TraceChange(const char* kind, const Key* key, std::u16string_view valueName, bool withValueName, uint32_t type,
                 const uint8_t* data, size_t size) {
  Machine& machine = CurrentMachine();
  TraceEvent event;
  event.kind = kind;
  event.code = type;
  event.result = 1;
  std::u16string text = Registry::PathOf(key);
  // The separate flag is needed because a default value has an empty name: its event ends in a
  // backslash, whereas an event for the key does not.
  if (withValueName) text += u"\\" + std::u16string(valueName);
  event.text = Utf16ToUtf8(text);
  if (data != nullptr) event.input.assign(data, data + size);
  event.timeMs = machine.Clock().NowMs();
  machine.Trace().Record(std::move(event));
}

// Serves both the wide and the 8-bit call. The handle is checked first, then the form of the path,
// then whether the key exists, and *result is written only on success.
os::LSTATUS OpenKey(os::HKEY parent, std::u16string_view subKey, os::DWORD samDesired, os::HKEY* result) {
  if (result == nullptr) return os::ERROR_INVALID_PARAMETER;
  KeyRef base;
  if (uint32_t error = Resolve(parent, &base)) return static_cast<os::LSTATUS>(error);
  if (!ValidRelativePath(subKey)) return static_cast<os::LSTATUS>(kErrorBadPathname);
  // A root other than HKLM holds nothing, so even an empty path is not found there.
  if (base.key == nullptr) return os::ERROR_FILE_NOT_FOUND;
  const View view = ViewFor(samDesired, base.view);
  // An empty subKey leads back to the path of the base key, which gives the caller a second handle
  // on it with its own access.
  Key* key = CurrentMachine().Registry().Find(TargetPath(base.key, subKey, view));
  if (key == nullptr) return os::ERROR_FILE_NOT_FOUND;
  *result = AddKeyHandle(key, view, GrantedKeyAccess(samDesired));
  return os::ERROR_SUCCESS;
}

// Copies a value's bytes the way RegQueryValueEx does.
os::LSTATUS CopyValueData(const std::vector<uint8_t>& bytes, os::BYTE* data, os::DWORD* dataSize) {
  // No size pointer means that the caller wants only the type or to know that the value exists.
  if (dataSize == nullptr) return os::ERROR_SUCCESS;
  const os::DWORD size = static_cast<os::DWORD>(bytes.size());
  // Without a buffer the call succeeds and reports the size. With one that is too small, say 4
  // bytes for a value of 10, nothing is copied, the size becomes 10 and the result is
  // ERROR_MORE_DATA.
  if (data != nullptr) {
    if (*dataSize < size) {
      *dataSize = size;
      return os::ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (size != 0) std::memcpy(data, bytes.data(), size);
  }
  *dataSize = size;
  return os::ERROR_SUCCESS;
}

bool IsStringType(uint32_t type) { return type == os::REG_SZ || type == os::REG_EXPAND_SZ || type == os::REG_MULTI_SZ; }

// The 8-bit form of a value: string data in the ANSI code page.
std::vector<uint8_t> AnsiForm(const Registry::Value& value) {
  // Other types keep their bytes. For strings, the size the caller sees is that of the converted
  // text: the 6 bytes of "ab" with its terminator become 3.
  if (!IsStringType(value.type)) return value.data;
  std::string text = Utf16ToAnsi(Utf16FromBytes(value.data.data(), value.data.size()));
  return std::vector<uint8_t>(text.begin(), text.end());
}

os::LSTATUS QueryValue(os::HKEY handle, std::u16string_view valueName, os::DWORD* reserved, os::DWORD* type,
                       os::BYTE* data, os::DWORD* dataSize, bool ansi) {
  if (reserved != nullptr) return os::ERROR_INVALID_PARAMETER;
  if (data != nullptr && dataSize == nullptr) return os::ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (uint32_t error = Resolve(handle, &ref)) return static_cast<os::LSTATUS>(error);
  // The right is tested before the lookup, so a handle without it cannot be used to tell whether a
  // value exists.
  if (!(ref.access & os::KEY_QUERY_VALUE)) return os::ERROR_ACCESS_DENIED;
  // For a root other than HKLM the key is null here, so FindValue has to accept a null key.
  const Registry::Value* value = Registry::FindValue(ref.key, valueName);
  if (value == nullptr) return os::ERROR_FILE_NOT_FOUND;
  // Written before the data is copied, so the caller learns the type even when the buffer turns
  // out too small.
  if (type != nullptr) *type = value->type;
  if (!ansi) return CopyValueData(value->data, data, dataSize);
  const std::vector<uint8_t> converted = AnsiForm(*value);
  // Saved now because CopyValueData overwrites *dataSize with the size of the value.
  const os::DWORD capacity = dataSize != nullptr ? *dataSize : 0;
  os::LSTATUS status = CopyValueData(converted, data, dataSize);
  // The 8-bit form of a string stored without its terminator gets one when
  // the caller's buffer has room for it, as NT does.
  if (status == os::ERROR_SUCCESS && data != nullptr && IsStringType(value->type) && !converted.empty() &&
      converted.back() != 0 && capacity > converted.size()) {
    // For "abc" stored without a terminator and a buffer of 4, the zero goes to index 3 and the
    // reported size stays 3. With a buffer of 3 the call still succeeds, but the text is not
    // terminated.
    data[converted.size()] = 0;
  }
  return status;
}

void FillLastWriteTime(os::FILETIME* time) {
  if (time == nullptr) return;
  // 2024-01-15 09:00 in 100-ns units since 1601, plus virtual time.
  constexpr uint64_t kEpochFileTime = 133497108000000000ull;
  constexpr uint64_t kFileTimeUnitsPerMs = 10000;
  // One time serves for all keys, as no write time is kept per key. After 1500 ms of virtual time
  // the result is 15,000,000 units past the start.
  uint64_t value = kEpochFileTime + CurrentMachine().Clock().NowMs() * kFileTimeUnitsPerMs;
  time->dwLowDateTime = static_cast<os::DWORD>(value);
  time->dwHighDateTime = static_cast<os::DWORD>(value >> 32);
}

}  // namespace
}  // namespace sim

namespace os {

using sim::Machine;

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, DWORD samDesired, HKEY* result) {
  (void)options;
  // Registry calls hand back their error as the result and do not set the last error.
  if (auto error = sim::InjectedFault("RegOpenKeyExW")) return static_cast<LSTATUS>(*error);
  return sim::OpenKey(key, sim::ViewOf(subKey), samDesired, result);
}

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, DWORD samDesired, HKEY* result) {
  (void)options;
  if (auto error = sim::InjectedFault("RegOpenKeyExA")) return static_cast<LSTATUS>(*error);
  // A null name is treated as an empty one, which names the key behind the handle.
  std::u16string wide = subKey == nullptr ? std::u16string() : sim::AnsiToUtf16(subKey);
  return sim::OpenKey(key, wide, samDesired, result);
}

LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* className, DWORD options,
                        DWORD samDesired, void* securityAttributes, HKEY* result, DWORD* disposition) {
  (void)className;
  (void)options;
  (void)securityAttributes;
  if (auto error = sim::InjectedFault("RegCreateKeyExW")) return static_cast<LSTATUS>(*error);
  // Unlike the open calls, a create does not accept a null subKey.
  if (result == nullptr || reserved != 0 || subKey == nullptr) return ERROR_INVALID_PARAMETER;
  sim::KeyRef base;
  if (uint32_t error = sim::Resolve(key, &base)) return static_cast<LSTATUS>(error);
  const std::u16string_view relative = sim::ViewOf(subKey);
  if (!sim::ValidRelativePath(relative)) return static_cast<LSTATUS>(sim::kErrorBadPathname);
  // The other roots read as empty but take no keys, so the error is a refusal and not a missing
  // file.
  if (base.key == nullptr) return ERROR_ACCESS_DENIED;
  Machine& machine = sim::CurrentMachine();
  sim::Registry& registry = machine.Registry();
  const sim::Registry::View view = sim::ViewFor(samDesired, base.view);
  const std::u16string target = sim::TargetPath(base.key, relative, view);

  // An existing key is simply opened: nothing is traced, and disposition tells the caller which of
  // the two happened.
  if (sim::Registry::Key* existing = registry.Find(target)) {
    *result = sim::AddKeyHandle(existing, view, sim::GrantedKeyAccess(samDesired));
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  // The deepest key that exists is where creation starts. HKLM itself takes
  // no new keys. The rights of the caller's handle do not matter: a relative
  // create is checked against the parent key, which this machine grants.
  sim::Registry::Key* deepest = registry.Root();
  std::u16string remaining = target;
  // With target SOFTWARE\A\B\C and only SOFTWARE\A present, the walk stops with deepest at A and
  // remaining B\C. It relies on the failed Find above: since the full target does not exist, some
  // component has to be missing before remaining runs empty.
  for (;;) {
    size_t separator = remaining.find(u'\\');
    std::u16string part = remaining.substr(0, separator);
    sim::Registry::Key* child = registry.FindFrom(deepest, part);
    if (child == nullptr) break;
    deepest = child;
    remaining = separator == std::u16string::npos ? std::u16string() : remaining.substr(separator + 1);
  }
  // Still at the root means that the first component itself is missing, so the new key would lie
  // right below HKLM.
  if (deepest == registry.Root()) return ERROR_ACCESS_DENIED;
  bool created = false;
  sim::Registry::Key* made = registry.CreateFrom(deepest, remaining, &created);
  if (made == nullptr) return ERROR_KEY_DELETED;
  // One event is written for the call, even if several levels had to be made.
  sim::TraceChange("registry_create_key", made, u"", false, 0, nullptr, 0);
  *result = sim::AddKeyHandle(made, view, sim::GrantedKeyAccess(samDesired));
  if (disposition != nullptr) *disposition = REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (auto error = sim::InjectedFault("RegCloseKey")) return static_cast<LSTATUS>(*error);
  // Predefined keys have no entry in the handle table, so closing one succeeds and changes
  // nothing.
  if (sim::IsPredefined(key)) return ERROR_SUCCESS;
  Machine& machine = sim::CurrentMachine();
  // Looks the handle up directly instead of through Resolve, which would report ERROR_KEY_DELETED
  // and leave the handle of a deleted key impossible to close.
  if (sim::LookupObject(key, Machine::HandleObject::Kind::RegistryKey) == nullptr) return ERROR_INVALID_HANDLE;
  machine.RemoveHandle(reinterpret_cast<HANDLE>(key));
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (auto error = sim::InjectedFault("RegQueryValueExW")) return static_cast<LSTATUS>(*error);
  return sim::QueryValue(key, sim::ViewOf(valueName), reserved, type, data, dataSize, false);
}

LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (auto error = sim::InjectedFault("RegQueryValueExA")) return static_cast<LSTATUS>(*error);
  // Only the name is converted here; the last argument makes QueryValue convert string data as
  // well.
  std::u16string wide = valueName == nullptr ? std::u16string() : sim::AnsiToUtf16(valueName);
  return sim::QueryValue(key, wide, reserved, type, data, dataSize, true);
}

LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize) {
  (void)reserved;
  if (auto error = sim::InjectedFault("RegSetValueExW")) return static_cast<LSTATUS>(*error);
  sim::KeyRef ref;
  if (uint32_t error = sim::Resolve(key, &ref)) return static_cast<LSTATUS>(error);
  if (ref.key == nullptr || !(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // The handle on HKLM has full access, so the right alone would let a value be written to the
  // root; this keeps it without values.
  if (ref.key == sim::CurrentMachine().Registry().Root()) return ERROR_ACCESS_DENIED;
  if (data == nullptr && dataSize != 0) return static_cast<LSTATUS>(sim::kErrorNoAccess);
  const std::u16string_view name = sim::ViewOf(valueName);
  // Copied before the key is touched, so the stored value does not depend on the caller's buffer.
  // Null data with size 0 gives an empty value.
  std::vector<uint8_t> bytes(data, data + dataSize);
  // Replacing in place keeps the value's position in the enumeration; a new value goes to the end.
  if (sim::Registry::Value* value = sim::Registry::FindValue(ref.key, name)) {
    value->type = type;
    value->data = std::move(bytes);
  } else {
    ref.key->values.push_back(sim::Registry::Value{std::u16string(name), type, std::move(bytes)});
  }
  // Uses the caller's data, because bytes has been moved from by now.
  sim::TraceChange("registry_write", ref.key, name, true, type, data, dataSize);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameChars, DWORD* reserved, WCHAR* className,
                      DWORD* classChars, FILETIME* lastWriteTime) {
  if (auto error = sim::InjectedFault("RegEnumKeyExW")) return static_cast<LSTATUS>(*error);
  if (reserved != nullptr || name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
  sim::KeyRef ref;
  if (uint32_t error = sim::Resolve(key, &ref)) return static_cast<LSTATUS>(error);
  if (!(ref.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  // The end of the list is reported the same way for a real key and for an empty root, so a loop
  // counting up from 0 ends normally on both.
  if (ref.key == nullptr || index >= ref.key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const std::u16string& subkeyName = ref.key->subkeys[index]->name;
  // On input the count includes the terminator, on output it does not: the name abc needs 4 and
  // reports 3. If the room is too small, the count is left as it was.
  if (subkeyName.size() + 1 > *nameChars) return ERROR_MORE_DATA;
  std::copy(subkeyName.begin(), subkeyName.end(), name);
  name[subkeyName.size()] = 0;
  *nameChars = static_cast<DWORD>(subkeyName.size());
  // Keys here have no class name, so the caller gets an empty string, which still needs room for
  // its terminator.
  if (className != nullptr && classChars != nullptr) {
    if (*classChars < 1) return ERROR_MORE_DATA;
    className[0] = 0;
    *classChars = 0;
  }
  sim::FillLastWriteTime(lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* valueName, DWORD* valueNameChars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize) {
  if (auto error = sim::InjectedFault("RegEnumValueW")) return static_cast<LSTATUS>(*error);
  if (reserved != nullptr || valueName == nullptr || valueNameChars == nullptr) return ERROR_INVALID_PARAMETER;
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  sim::KeyRef ref;
  if (uint32_t error = sim::Resolve(key, &ref)) return static_cast<LSTATUS>(error);
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (ref.key == nullptr || index >= ref.key->values.size()) return ERROR_NO_MORE_ITEMS;
  const sim::Registry::Value& value = ref.key->values[index];
  // The name is checked before the data, so a name buffer that is too small fails the call with
  // nothing written.
  if (value.name.size() + 1 > *valueNameChars) return ERROR_MORE_DATA;
  std::copy(value.name.begin(), value.name.end(), valueName);
  valueName[value.name.size()] = 0;
  *valueNameChars = static_cast<DWORD>(value.name.size());
  if (type != nullptr) *type = value.type;
  // By this point the name and type are already stored, so ERROR_MORE_DATA from here concerns the
  // data alone and comes with the size needed.
  return sim::CopyValueData(value.data, data, dataSize);
}

LSTATUS RegDeleteValueW(HKEY key, const WCHAR* valueName) {
  if (auto error = sim::InjectedFault("RegDeleteValueW")) return static_cast<LSTATUS>(*error);
  sim::KeyRef ref;
  if (uint32_t error = sim::Resolve(key, &ref)) return static_cast<LSTATUS>(error);
  if (ref.key == nullptr || !(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::u16string_view name = sim::ViewOf(valueName);
  auto& values = ref.key->values;
  auto found = std::find_if(values.begin(), values.end(),
                            [&](const sim::Registry::Value& value) { return sim::NamesEqual(value.name, name); });
  if (found == values.end()) return ERROR_FILE_NOT_FOUND;
  // Must come before the erase, since the name and type are read from the element about to go.
  sim::TraceChange("registry_delete", ref.key, found->name, true, found->type, nullptr, 0);
  // Later values move down by one. A caller that deletes index 0 finds the former index 1 there,
  // so deleting while counting up skips values.
  values.erase(found);
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyExW(HKEY key, const WCHAR* subKey, DWORD samDesired, DWORD reserved) {
  (void)reserved;
  if (auto error = sim::InjectedFault("RegDeleteKeyExW")) return static_cast<LSTATUS>(*error);
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  sim::KeyRef base;
  if (uint32_t error = sim::Resolve(key, &base)) return static_cast<LSTATUS>(error);
  const std::u16string_view relative = sim::ViewOf(subKey);
  if (!sim::ValidRelativePath(relative)) return static_cast<LSTATUS>(sim::kErrorBadPathname);
  if (base.key == nullptr) return ERROR_FILE_NOT_FOUND;
  sim::Registry& registry = sim::CurrentMachine().Registry();
  // The view flags choose which tree the path is looked up in. An empty subKey names the key
  // behind the handle, which is then the one deleted.
  sim::Registry::Key* target = registry.Find(sim::TargetPath(base.key, relative, sim::ViewFor(samDesired, base.view)));
  if (target == nullptr) return ERROR_FILE_NOT_FOUND;
  // A key with subkeys, and the keys right below HKLM, cannot be deleted.
  if (target == registry.Root() || target->parent == registry.Root() || !target->subkeys.empty()) {
    return ERROR_ACCESS_DENIED;
  }
  // Traced first, because the event's path is built from the key while it is still in the tree.
  sim::TraceChange("registry_delete", target, u"", false, 0, nullptr, 0);
  registry.DeleteKey(target);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* values, DWORD* maxValueNameChars,
                         DWORD* maxValueBytes) {
  if (auto error = sim::InjectedFault("RegQueryInfoKeyW")) return static_cast<LSTATUS>(*error);
  sim::KeyRef ref;
  if (uint32_t error = sim::Resolve(key, &ref)) return static_cast<LSTATUS>(error);
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  // The zeros are the answer for a root other than HKLM, whose key is null.
  DWORD keyCount = 0, longestKey = 0, valueCount = 0, longestName = 0, largestValue = 0;
  if (ref.key != nullptr) {
    keyCount = static_cast<DWORD>(ref.key->subkeys.size());
    // Lengths are in characters without the terminator. A caller sizing a buffer for RegEnumKeyExW
    // must add one: a longest name of 8 needs room for 9.
    for (const auto& child : ref.key->subkeys)
      longestKey = std::max<DWORD>(longestKey, static_cast<DWORD>(child->name.size()));
    valueCount = static_cast<DWORD>(ref.key->values.size());
    for (const auto& value : ref.key->values) {
      longestName = std::max<DWORD>(longestName, static_cast<DWORD>(value.name.size()));
      // This one counts bytes, as stored and before a conversion to 8-bit text.
      largestValue = std::max<DWORD>(largestValue, static_cast<DWORD>(value.data.size()));
    }
  }
  // The outputs are optional, and a null pointer skips that answer only.
  if (subKeys != nullptr) *subKeys = keyCount;
  if (maxSubKeyChars != nullptr) *maxSubKeyChars = longestKey;
  if (values != nullptr) *values = valueCount;
  if (maxValueNameChars != nullptr) *maxValueNameChars = longestName;
  if (maxValueBytes != nullptr) *maxValueBytes = largestValue;
  return ERROR_SUCCESS;
}

}  // namespace os
