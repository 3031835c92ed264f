/*
 * Works with the Windows network configuration COM objects: opens the configuration object,
 * optionally under its write lock, finds a network adapter by instance GUID, and switches the
 * binding paths between that adapter and one component above it. SetBindings runs the whole
 * sequence itself, from starting COM through GetNetCfg, FindInstance and Apply to ReleaseNetCfg.
 * The exported functions at the end offer the steps singly as well, so a caller of HrGetINetCfg
 * must later call HrReleaseINetCfg with the same lock flag. References are counted by hand, so a
 * new early return must give back what was taken before it.
 */
#include "config/netcfg.h"

#include <string>

#include "api/lanoric.h"
#include "util/export_guard.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

// S_FALSE is positive and counts as success here; code that must tell it from S_OK compares the
// result directly.
bool Failed(os::HRESULT result) { return result < 0; }

// Takes the pointer by reference and clears it, so cleanup code can also call it on a pointer that
// was never filled.
template <class Interface>
void Release(Interface*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

void ShowLockedBy(const os::WCHAR* holder) {
  std::u16string text = u"Could not lock INetcfg, it is already locked by '";
  // The lock may be held by a client that gave no description.
  if (holder != nullptr) text += holder;
  text += u"'";
  os::MessageBoxW(nullptr, text.c_str(), nullptr, os::MB_OK);
}

// The id of a component, compared without regard to case.
os::HRESULT ComponentIdIs(os::INetCfgComponent* component, std::u16string_view id, bool* equal) {
  os::WCHAR* text = nullptr;
  const os::HRESULT result = component->GetId(&text);
  *equal = !Failed(result) && text != nullptr && EqualsIgnoreCase(std::u16string_view(text), id);
  // The id is allocated with the COM allocator and is the caller's to free. CoTaskMemFree accepts
  // null, so a failed GetId needs no branch.
  os::CoTaskMemFree(text);
  return result;
}

// A GUID that cannot be read leaves *equal false and returns the failure, so callers can tell
// "different" from "unknown".
os::HRESULT InstanceGuidIs(os::INetCfgComponent* component, const os::GUID& guid, bool* equal) {
  os::GUID instance{};
  const os::HRESULT result = component->GetInstanceGuid(&instance);
  *equal = !Failed(result) && instance == guid;
  return result;
}

// Whether some interface of the path has the adapter below and the
// component above. A failing call clears *ok and the walk goes on.
bool PathSelected(os::INetCfgBindingPath* path, const os::GUID& adapterGuid, std::u16string_view componentId,
                  bool* ok) {
  os::IEnumNetCfgBindingInterface* interfaces = nullptr;
  if (Failed(path->EnumBindingInterfaces(&interfaces)) || interfaces == nullptr) {
    *ok = false;
    return false;
  }
  bool selected = false;
  for (;;) {
    os::INetCfgBindingInterface* item = nullptr;
    os::ULONG fetched = 0;
    // Next reports the end of the list with S_FALSE, which Failed would let through, hence the
    // test against S_OK.
    if (interfaces->Next(1, &item, &fetched) != os::S_OK || item == nullptr) break;
    os::INetCfgComponent* upper = nullptr;
    os::INetCfgComponent* lower = nullptr;
    // The upper component may be obtained and the lower one not; the releases stand after this
    // block so that a half-filled pair is given back too.
    if (!Failed(item->GetUpperComponent(&upper)) && !Failed(item->GetLowerComponent(&lower)) && upper != nullptr &&
        lower != nullptr) {
      bool lowerIsAdapter = false;
      bool upperIsComponent = false;
      if (Failed(InstanceGuidIs(lower, adapterGuid, &lowerIsAdapter))) *ok = false;
      if (Failed(ComponentIdIs(upper, componentId, &upperIsComponent))) *ok = false;
      if (lowerIsAdapter && upperIsComponent) selected = true;
    }
    Release(upper);
    Release(lower);
    Release(item);
  }
  Release(interfaces);
  return selected;
}

}  // namespace

// On success the caller owns one reference, and the write lock too if it asked for it; on failure
// *out is null, or untouched if out itself was null. The lock has to be taken before Initialize,
// because a configuration object initialised without it can only be read.
os::HRESULT GetNetCfg(bool writeLock, os::INetCfg** out) {
  if (out == nullptr) return os::E_POINTER;
  *out = nullptr;
  void* created = nullptr;
  os::HRESULT result =
      os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &created);
  if (Failed(result)) return result;
  auto* netCfg = static_cast<os::INetCfg*>(created);
  os::INetCfgLock* lock = nullptr;
  bool locked = false;
  if (writeLock) {
    void* lockObject = nullptr;
    result = netCfg->QueryInterface(os::IID_INetCfgLock, &lockObject);
    if (Failed(result)) {
      Release(netCfg);
      return result;
    }
    lock = static_cast<os::INetCfgLock*>(lockObject);
    os::WCHAR* holder = nullptr;
    result = lock->AcquireWriteLock(kWriteLockTimeoutMs, kLockClientDescription, &holder);
    // S_FALSE means another client holds the lock. It is turned into a real error code, since a
    // caller testing with Failed would otherwise take it for success.
    if (result == os::S_FALSE) {
      ShowLockedBy(holder);
      os::CoTaskMemFree(holder);
      Release(lock);
      Release(netCfg);
      return os::NETCFG_E_NO_WRITE_LOCK;
    }
    os::CoTaskMemFree(holder);
    if (Failed(result)) {
      Release(lock);
      Release(netCfg);
      return result;
    }
    locked = true;
  }
  result = netCfg->Initialize(nullptr);
  if (Failed(result)) {
    // Releasing the interface pointer alone does not give up the write lock, so it is released
    // explicitly while the pointer is still valid.
    if (locked) lock->ReleaseWriteLock();
    Release(lock);
    Release(netCfg);
    return result;
  }
  // The caller's reference; the local ones go.
  netCfg->AddRef();
  *out = netCfg;
  // Only the interface pointer goes here; the write lock stays held until ReleaseNetCfg queries
  // for the interface again and releases it.
  Release(lock);
  Release(netCfg);
  return os::S_OK;
}

// Undoes GetNetCfg in reverse order: Uninitialize first, then the write lock, then the reference.
// The reference is consumed even when a step fails, so the pointer must not be used afterwards.
os::HRESULT ReleaseNetCfg(bool writeLockHeld, os::INetCfg* netCfg) {
  if (netCfg == nullptr) return os::E_POINTER;
  os::HRESULT result = netCfg->Uninitialize();
  if (!Failed(result) && writeLockHeld) {
    void* lockObject = nullptr;
    const os::HRESULT query = netCfg->QueryInterface(os::IID_INetCfgLock, &lockObject);
    if (Failed(query)) {
      result = query;
    } else {
      auto* lock = static_cast<os::INetCfgLock*>(lockObject);
      const os::HRESULT released = lock->ReleaseWriteLock();
      if (Failed(released)) result = released;
      lock->Release();
    }
  }
  netCfg->Release();
  // Success codes other than S_OK are folded into S_OK.
  return Failed(result) ? result : os::S_OK;
}

// Three outcomes: S_OK with a reference the caller must release, S_FALSE with a null *out when no
// adapter has the GUID, or a failure code. A component whose GUID cannot be read ends the search
// with that failure.
os::HRESULT FindInstance(os::INetCfg* netCfg, const os::GUID& instanceGuid, os::INetCfgComponent** out) {
  if (out == nullptr) return os::E_POINTER;
  *out = nullptr;
  if (netCfg == nullptr) return os::E_POINTER;
  os::IEnumNetCfgComponent* components = nullptr;
  os::HRESULT result = netCfg->EnumComponents(&os::GUID_DEVCLASS_NET, &components);
  if (Failed(result)) return result;
  if (components == nullptr) return os::E_UNEXPECTED;
  bool found = false;
  for (;;) {
    os::INetCfgComponent* component = nullptr;
    os::ULONG fetched = 0;
    result = components->Next(1, &component, &fetched);
    if (result != os::S_OK || component == nullptr) break;
    bool same = false;
    result = InstanceGuidIs(component, instanceGuid, &same);
    if (Failed(result)) {
      component->Release();
      break;
    }
    if (same) {
      *out = component;
      found = true;
      break;
    }
    component->Release();
  }
  components->Release();
  // After a full walk without a match, result holds the S_FALSE of the last Next; that is no
  // failure, so found decides.
  if (Failed(result)) return result;
  return found ? os::S_OK : os::S_FALSE;
}

// Returns 1 only if no step failed. Finding no matching path is no failure: the function then
// returns 1 without calling Apply.
int SetBindings(bool enable, const os::GUID& adapterGuid, std::u16string_view componentId) {
  const os::HRESULT started = os::CoInitialize(nullptr);
  if (started != os::S_OK) {
    // COM already runs on this thread: nothing is changed, but this start
    // is counted and must be undone.
    if (!Failed(started)) os::CoUninitialize();
    return 0;
  }
  os::INetCfg* netCfg = nullptr;
  if (Failed(GetNetCfg(true, &netCfg))) {
    os::CoUninitialize();
    return 0;
  }
  bool ok = true;
  bool changed = false;
  os::INetCfgComponent* adapter = nullptr;
  if (FindInstance(netCfg, adapterGuid, &adapter) != os::S_OK || adapter == nullptr) {
    ok = false;
  } else {
    void* bindingsObject = nullptr;
    os::IEnumNetCfgBindingPath* paths = nullptr;
    if (Failed(adapter->QueryInterface(os::IID_INetCfgComponentBindings, &bindingsObject))) {
      ok = false;
    } else {
      auto* bindings = static_cast<os::INetCfgComponentBindings*>(bindingsObject);
      // Only the paths above the adapter are listed, those leading to the protocols and filters
      // bound on top of it.
      if (Failed(bindings->EnumBindingPaths(os::EBP_ABOVE, &paths)) || paths == nullptr) ok = false;
      bindings->Release();
    }
    while (paths != nullptr) {
      os::INetCfgBindingPath* path = nullptr;
      os::ULONG fetched = 0;
      if (paths->Next(1, &path, &fetched) != os::S_OK || path == nullptr) break;
      if (PathSelected(path, adapterGuid, componentId, &ok)) {
        if (Failed(path->Enable(enable ? 1 : 0))) {
          ok = false;
        } else {
          changed = true;
        }
      }
      path->Release();
    }
    Release(paths);
    Release(adapter);
  }
  // Enable only marks the paths; Apply puts the changes into effect. Paths that were switched are
  // applied even if another one failed, although the result is then 0.
  if (changed && Failed(netCfg->Apply())) ok = false;
  // The configuration object has to be released before CoUninitialize, which shuts COM down on
  // this thread.
  ReleaseNetCfg(true, netCfg);
  os::CoUninitialize();
  return ok ? 1 : 0;
}

}  // namespace lanoric

using lanoric::GuardExport;

namespace {
os::GUID FromRecord(const LanoricGuid& record) {
  os::GUID guid{};
  guid.Data1 = record.Data1;
  guid.Data2 = record.Data2;
  guid.Data3 = record.Data3;
  for (int i = 0; i < 8; ++i) guid.Data4[i] = record.Data4[i];
  return guid;
}
}  // namespace

extern "C" {

int32_t HrGetINetCfg(int writeLock, void** netCfg) {
  return GuardExport<int32_t>(os::E_OUTOFMEMORY, [&] {
    return lanoric::GetNetCfg(writeLock != 0, reinterpret_cast<os::INetCfg**>(netCfg));
  });
}

int32_t HrReleaseINetCfg(int writeLockHeld, void* netCfg) {
  return GuardExport<int32_t>(os::E_OUTOFMEMORY, [&] {
    return lanoric::ReleaseNetCfg(writeLockHeld != 0, static_cast<os::INetCfg*>(netCfg));
  });
}

int32_t HrFindInstance(void* netCfg, const LanoricGuid* instanceGuid, void** component) {
  return GuardExport<int32_t>(os::E_OUTOFMEMORY, [&] {
    // Cleared before the argument check, so a null instanceGuid also leaves the caller with a null
    // component.
    if (component != nullptr) *component = nullptr;
    if (instanceGuid == nullptr || component == nullptr) return os::E_POINTER;
    return lanoric::FindInstance(static_cast<os::INetCfg*>(netCfg), FromRecord(*instanceGuid),
                                 reinterpret_cast<os::INetCfgComponent**>(component));
  });
}

// Any nonzero enable switches the paths on. The component id is compared without regard to case
// and must be null-terminated, since its length is found by scanning.
int EnableBindings(unsigned enable, const LanoricGuid* adapterGuid, const LanoricWChar* componentId) {
  return GuardExport(0, [&] {
    if (adapterGuid == nullptr || componentId == nullptr) return 0;
    const char16_t* id = lanoric::AsUtf16(componentId);
    return lanoric::SetBindings(enable != 0, FromRecord(*adapterGuid), std::u16string_view(id));
  });
}

}  // extern "C"
