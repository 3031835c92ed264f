// COM start-up and the network-configuration interface.
//
// CoCreateNetCfg creates Windows' own CNetCfg object and hands out adapters
// that implement our abstract INetCfg family on top of the real COM
// interfaces. Each adapter holds one reference on the object it wraps and
// gives it back, and frees itself, in Release. Objects the library passes
// back in (the lower component of IsBoundTo and friends) are our adapters,
// unwrapped to the COM objects inside.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include <new>

#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os::win32 {

namespace {

LPWSTR* WideOut(os::WCHAR** text) { return reinterpret_cast<LPWSTR*>(text); }

// Stores a new Adapter around `windows` in *out, or null when the call found
// nothing. `windows` is released when no adapter could be made.
template <class Adapter, class Ours, class Windows>
os::HRESULT Wrap(::HRESULT result, Windows* windows, Ours** out) {
  *out = nullptr;
  if (FAILED(result) || windows == nullptr) return result;
  Adapter* adapter = new (std::nothrow) Adapter(windows);
  if (adapter == nullptr) {
    windows->Release();
    return E_OUTOFMEMORY;
  }
  *out = adapter;
  return result;
}

// The Next of an enumerator, one item at a time so that nothing needs an
// array of COM pointers: S_OK when `count` items were fetched, S_FALSE when
// fewer, an error (with nothing fetched) when the enumerator fails.
template <class Adapter, class Ours, class Windows, class WindowsEnum>
os::HRESULT NextWrapped(WindowsEnum* enumerator, os::ULONG count, Ours** items, os::ULONG* fetched) {
  if (items == nullptr || (fetched == nullptr && count != 1)) return E_INVALIDARG;
  os::ULONG got = 0;
  ::HRESULT result = S_OK;
  while (got < count) {
    Windows* item = nullptr;
    ::ULONG one = 0;
    result = enumerator->Next(1, &item, &one);
    if (result != S_OK || one != 1 || item == nullptr) {
      if (item != nullptr) item->Release();
      break;
    }
    os::HRESULT wrapped = Wrap<Adapter>(S_OK, item, &items[got]);
    if (FAILED(wrapped)) {
      result = wrapped;
      break;
    }
    ++got;
  }
  if (FAILED(result)) {
    for (os::ULONG i = 0; i < got; ++i) items[i]->Release();
    got = 0;
  } else if (got < count) {
    result = S_FALSE;
  }
  if (fetched != nullptr) *fetched = got;
  return result;
}

class ComponentAdapter final : public os::INetCfgComponent {
 public:
  explicit ComponentAdapter(::INetCfgComponent* windows) : windows_(windows) {}

  ::INetCfgComponent* Windows() const { return windows_; }

  os::HRESULT GetId(os::WCHAR** id) override { return windows_->GetId(WideOut(id)); }
  os::HRESULT GetDisplayName(os::WCHAR** name) override { return windows_->GetDisplayName(WideOut(name)); }
  os::HRESULT GetBindName(os::WCHAR** name) override { return windows_->GetBindName(WideOut(name)); }
  os::HRESULT GetInstanceGuid(os::GUID* guid) override { return windows_->GetInstanceGuid(Win(guid)); }
  os::HRESULT GetBindings(os::INetCfgComponentBindings** bindings) override;
  void Release() override {
    windows_->Release();
    delete this;
  }

 private:
  ~ComponentAdapter() = default;
  ::INetCfgComponent* windows_;
};

// The COM object inside one of our component adapters, or null for anything
// else.
::INetCfgComponent* Unwrap(os::INetCfgComponent* component) {
  auto* adapter = dynamic_cast<ComponentAdapter*>(component);
  return adapter != nullptr ? adapter->Windows() : nullptr;
}

class BindingInterfaceAdapter final : public os::INetCfgBindingInterface {
 public:
  explicit BindingInterfaceAdapter(::INetCfgBindingInterface* windows) : windows_(windows) {}

  os::HRESULT GetUpperComponent(os::INetCfgComponent** component) override {
    if (component == nullptr) return E_POINTER;
    ::INetCfgComponent* windows = nullptr;
    ::HRESULT result = windows_->GetUpperComponent(&windows);
    return Wrap<ComponentAdapter>(result, windows, component);
  }
  os::HRESULT GetLowerComponent(os::INetCfgComponent** component) override {
    if (component == nullptr) return E_POINTER;
    ::INetCfgComponent* windows = nullptr;
    ::HRESULT result = windows_->GetLowerComponent(&windows);
    return Wrap<ComponentAdapter>(result, windows, component);
  }
  void Release() override {
    windows_->Release();
    delete this;
  }

 private:
  ~BindingInterfaceAdapter() = default;
  ::INetCfgBindingInterface* windows_;
};

class EnumBindingInterfaceAdapter final : public os::IEnumNetCfgBindingInterface {
 public:
  explicit EnumBindingInterfaceAdapter(::IEnumNetCfgBindingInterface* windows) : windows_(windows) {}

  os::HRESULT Next(os::ULONG count, os::INetCfgBindingInterface** items, os::ULONG* fetched) override {
    return NextWrapped<BindingInterfaceAdapter, os::INetCfgBindingInterface, ::INetCfgBindingInterface>(windows_, count,
                                                                                                        items, fetched);
  }
  void Release() override {
    windows_->Release();
    delete this;
  }

 private:
  ~EnumBindingInterfaceAdapter() = default;
  ::IEnumNetCfgBindingInterface* windows_;
};

class BindingPathAdapter final : public os::INetCfgBindingPath {
 public:
  explicit BindingPathAdapter(::INetCfgBindingPath* windows) : windows_(windows) {}

  os::HRESULT IsEnabled() override { return windows_->IsEnabled(); }
  os::HRESULT Enable(os::BOOL enable) override { return windows_->Enable(enable); }
  os::HRESULT EnumBindingInterfaces(os::IEnumNetCfgBindingInterface** items) override {
    if (items == nullptr) return E_POINTER;
    ::IEnumNetCfgBindingInterface* windows = nullptr;
    ::HRESULT result = windows_->EnumBindingInterfaces(&windows);
    return Wrap<EnumBindingInterfaceAdapter>(result, windows, items);
  }
  void Release() override {
    windows_->Release();
    delete this;
  }

 private:
  ~BindingPathAdapter() = default;
  ::INetCfgBindingPath* windows_;
};

class EnumBindingPathAdapter final : public os::IEnumNetCfgBindingPath {
 public:
  explicit EnumBindingPathAdapter(::IEnumNetCfgBindingPath* windows) : windows_(windows) {}

  os::HRESULT Next(os::ULONG count, os::INetCfgBindingPath** items, os::ULONG* fetched) override {
    return NextWrapped<BindingPathAdapter, os::INetCfgBindingPath, ::INetCfgBindingPath>(windows_, count, items,
                                                                                         fetched);
  }
  void Release() override {
    windows_->Release();
    delete this;
  }

 private:
  ~EnumBindingPathAdapter() = default;
  ::IEnumNetCfgBindingPath* windows_;
};

class ComponentBindingsAdapter final : public os::INetCfgComponentBindings {
 public:
  explicit ComponentBindingsAdapter(::INetCfgComponentBindings* windows) : windows_(windows) {}

  os::HRESULT EnumBindingPaths(os::DWORD flags, os::IEnumNetCfgBindingPath** paths) override {
    if (paths == nullptr) return E_POINTER;
    ::IEnumNetCfgBindingPath* windows = nullptr;
    ::HRESULT result = windows_->EnumBindingPaths(flags, &windows);
    return Wrap<EnumBindingPathAdapter>(result, windows, paths);
  }
  os::HRESULT IsBoundTo(os::INetCfgComponent* lower) override {
    ::INetCfgComponent* windows = Unwrap(lower);
    return windows != nullptr ? windows_->IsBoundTo(windows) : E_INVALIDARG;
  }
  os::HRESULT BindTo(os::INetCfgComponent* lower) override {
    ::INetCfgComponent* windows = Unwrap(lower);
    return windows != nullptr ? windows_->BindTo(windows) : E_INVALIDARG;
  }
  os::HRESULT UnbindFrom(os::INetCfgComponent* lower) override {
    ::INetCfgComponent* windows = Unwrap(lower);
    return windows != nullptr ? windows_->UnbindFrom(windows) : E_INVALIDARG;
  }
  void Release() override {
    windows_->Release();
    delete this;
  }

 private:
  ~ComponentBindingsAdapter() = default;
  ::INetCfgComponentBindings* windows_;
};

os::HRESULT ComponentAdapter::GetBindings(os::INetCfgComponentBindings** bindings) {
  if (bindings == nullptr) return E_POINTER;
  ::INetCfgComponentBindings* windows = nullptr;
  ::HRESULT result = windows_->QueryInterface(IID_INetCfgComponentBindings, reinterpret_cast<void**>(&windows));
  return Wrap<ComponentBindingsAdapter>(result, windows, bindings);
}

// The write lock lives on a second interface of the same object; it is asked
// for on first use and kept until Release.
class NetCfgAdapter final : public os::INetCfg {
 public:
  explicit NetCfgAdapter(::INetCfg* windows) : windows_(windows) {}

  os::HRESULT AcquireWriteLock(os::DWORD timeoutMs, const os::WCHAR* clientDescription,
                               os::WCHAR** lockHolder) override {
    ::HRESULT result = EnsureLock();
    if (FAILED(result)) return result;
    return lock_->AcquireWriteLock(timeoutMs, Wide(clientDescription), WideOut(lockHolder));
  }
  os::HRESULT ReleaseWriteLock() override {
    ::HRESULT result = EnsureLock();
    if (FAILED(result)) return result;
    return lock_->ReleaseWriteLock();
  }
  os::HRESULT Initialize() override { return windows_->Initialize(nullptr); }
  os::HRESULT Uninitialize() override { return windows_->Uninitialize(); }
  os::HRESULT Apply() override { return windows_->Apply(); }
  os::HRESULT Cancel() override { return windows_->Cancel(); }
  os::HRESULT FindComponent(const os::WCHAR* infId, os::INetCfgComponent** component) override {
    if (component == nullptr) return E_POINTER;
    ::INetCfgComponent* windows = nullptr;
    ::HRESULT result = windows_->FindComponent(Wide(infId), &windows);
    return Wrap<ComponentAdapter>(result, windows, component);
  }
  void Release() override {
    if (lock_ != nullptr) lock_->Release();
    windows_->Release();
    delete this;
  }

 private:
  ~NetCfgAdapter() = default;

  ::HRESULT EnsureLock() {
    if (lock_ != nullptr) return S_OK;
    return windows_->QueryInterface(IID_INetCfgLock, reinterpret_cast<void**>(&lock_));
  }

  ::INetCfg* windows_;
  ::INetCfgLock* lock_ = nullptr;
};

}  // namespace

}  // namespace os::win32

namespace os {

using namespace os::win32;

HRESULT CoInitialize() { return LANORIC_WIN32_CALL(CoInitialize)(nullptr); }

void CoUninitialize() { LANORIC_WIN32_CALL(CoUninitialize)(); }

HRESULT CoCreateNetCfg(INetCfg** netCfg) {
  if (netCfg == nullptr) return E_POINTER;
  ::INetCfg* windows = nullptr;
  ::HRESULT result = LANORIC_WIN32_CALL(CoCreateInstance)(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg,
                                                          reinterpret_cast<void**>(&windows));
  return Wrap<NetCfgAdapter>(result, windows, netCfg);
}

void CoTaskMemFree(void* memory) { LANORIC_WIN32_CALL(CoTaskMemFree)(memory); }

}  // namespace os
