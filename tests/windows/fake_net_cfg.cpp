/*
 * Imitates the part of Windows' network configuration that starts at CNetCfg, with
 * reference-counted COM objects that answer from fixed rules and write down many of the calls made
 * on them. FakeCoCreateInstance makes the root object; from it a caller reaches components, then
 * binding paths, binding interfaces and the components at their ends. The objects share one World,
 * which holds the settings a test chooses, the call log and the number of live objects. Changing
 * calls such as BindTo, Enable and Apply are logged but alter no state, so later answers do not
 * depend on them. Reset the World only after the objects of the previous test have been released.
 */
#include "fake_net_cfg.h"

#include <cstring>

namespace fake_net_cfg {

namespace {

// Shared by every object of the model and reached by tests through TheWorld. It has no lock around
// it.
World world;

void Record(std::wstring call) { world.calls.push_back(std::move(call)); }

// COM hands out strings in task memory, which the caller frees with CoTaskMemFree. The size
// includes the terminating zero, and a failed allocation gives null.
LPWSTR CopyToTaskMemory(const wchar_t* text) {
  size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// Reference counting and QueryInterface for objects that implement one or
// more COM interfaces.
template <class... Interfaces>
class FakeObject : public Interfaces... {
 public:
  // Paired with the decrement in the destructor, so liveObjects returns to its earlier value once
  // every reference is released.
  FakeObject() { ++world.liveObjects; }
  // A generated copy constructor would skip the increment above while its destructor still
  // decremented, leaving the live count wrong.
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

  // One override serves the QueryInterface of each base interface. Find's result is stored before
  // the check, so a refused request leaves the caller's pointer null, and a granted one adds the
  // reference the caller must release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = Find(id);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count is copied to a local because the member is gone once the object has deleted itself.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so outside code cannot delete an object or put one on the stack; its life ends
  // through Release.
  virtual ~FakeObject() { --world.liveObjects; }
  // The interface `id` names, or null.
  virtual void* Find(REFIID id) = 0;

 private:
  // The first reference belongs to the creator. Methods that return a new object pass that
  // reference on, so they do not call AddRef.
  ULONG references_ = 1;
};

// A component is nothing but its id: names, GUID and bind name are derived from it. Each lookup
// makes a new object, so compare components by id and not by pointer.
class FakeComponent final : public FakeObject<INetCfgComponent, INetCfgComponentBindings> {
 public:
  explicit FakeComponent(const wchar_t* id) : id_(id) {}

  // INetCfgComponent
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override {
    *name = CopyToTaskMemory((id_ + L" display name").c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpText(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    *id = CopyToTaskMemory(id_.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristics(LPDWORD) override { return E_NOTIMPL; }
  // The id needs at least three characters for the index to be valid. "kw_vlan" gives 0x4A500000 +
  // 'v' (0x76) = 0x4A500076 and "kw_miniport" gives 0x4A50006D; an extra component whose fourth
  // character is also 'v' or 'm' would share one of these.
  HRESULT STDMETHODCALLTYPE GetInstanceGuid(GUID* guid) override {
    // Distinct per component: the first letter after "kw_" in Data1.
    *guid = GUID{0x4A500000u + id_[3], 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPnpDevNodeId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClassGuid(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBindName(LPWSTR* name) override {
    *name = CopyToTaskMemory((L"{bind-" + id_ + L"}").c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceStatus(ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenParamKey(HKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RaisePropertyUi(HWND, DWORD, IUnknown*) override { return E_NOTIMPL; }

  // INetCfgComponentBindings
  HRESULT STDMETHODCALLTYPE BindTo(INetCfgComponent* lower) override { return Against(L"BindTo", lower, S_OK); }
  // Succeeds for any lower component that gives its id, and a later IsBoundTo still answers as
  // before.
  HRESULT STDMETHODCALLTYPE UnbindFrom(INetCfgComponent* lower) override { return Against(L"UnbindFrom", lower, S_OK); }
  HRESULT STDMETHODCALLTYPE SupportsBindingInterface(DWORD, LPCWSTR) override { return E_NOTIMPL; }
  // The answer depends on the lower component alone: S_OK for "kw_miniport", S_FALSE for another.
  // S_FALSE is a success code, so FAILED does not detect "not bound".
  HRESULT STDMETHODCALLTYPE IsBoundTo(INetCfgComponent* lower) override {
    return Against(L"IsBoundTo", lower, S_FALSE);
  }
  HRESULT STDMETHODCALLTYPE IsBindableTo(INetCfgComponent*) override { return E_NOTIMPL; }
  // Defined further down, because it creates a FakeEnumBindingPath, which is not yet declared
  // here.
  HRESULT STDMETHODCALLTYPE EnumBindingPaths(DWORD flags, IEnumNetCfgBindingPath** paths) override;
  HRESULT STDMETHODCALLTYPE MoveBefore(INetCfgBindingPath*, INetCfgBindingPath*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveAfter(INetCfgBindingPath*, INetCfgBindingPath*) override { return E_NOTIMPL; }

 private:
  // The casts matter: each base interface has its own address within the object, and a plain
  // conversion of `this` to void* would not select one. IUnknown is always answered through the
  // same base, as COM's identity rule requires.
  void* Find(REFIID id) override {
    if (id == IID_IUnknown || id == IID_INetCfgComponent) return static_cast<INetCfgComponent*>(this);
    if (id == IID_INetCfgComponentBindings) return static_cast<INetCfgComponentBindings*>(this);
    return nullptr;
  }

  // Records "<what>(<lower's id>)", asking the lower component itself as COM
  // callers would; S_OK for "kw_miniport" when binding state is asked.
  HRESULT Against(const wchar_t* what, INetCfgComponent* lower, HRESULT otherwise) {
    // A null component or a failed GetId returns before anything is logged. The id is copied into
    // a wstring so that the task memory can be freed at once.
    LPWSTR lowerId = nullptr;
    if (lower == nullptr || FAILED(lower->GetId(&lowerId))) return E_POINTER;
    std::wstring lowerName = lowerId;
    CoTaskMemFree(lowerId);
    Record(std::wstring(what) + L"(" + lowerName + L")");
    return lowerName == kMiniportComponent ? S_OK : otherwise;
  }

  std::wstring id_;
};

// Every binding interface joins "kw_vlan" above to "kw_miniport" below, and each call gives a new
// component object.
class FakeBindingInterface final : public FakeObject<INetCfgBindingInterface> {
 public:
  HRESULT STDMETHODCALLTYPE GetName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUpperComponent(INetCfgComponent** component) override {
    *component = new FakeComponent(kVlanComponent);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLowerComponent(INetCfgComponent** component) override {
    *component = new FakeComponent(kMiniportComponent);
    return S_OK;
  }

 private:
  void* Find(REFIID id) override {
    return id == IID_IUnknown || id == IID_INetCfgBindingInterface ? static_cast<INetCfgBindingInterface*>(this)
                                                                   : nullptr;
  }
};

// Hands out `count` items made by make(index), `celt` at a time.
template <class Item>
HRESULT NextItems(unsigned& position, unsigned count, ULONG celt, Item** items, ULONG* fetched,
                  Item* (*make)(unsigned index)) {
  // `position` belongs to the enumerator, so the next call goes on where this one stopped. With 3
  // items and celt 2, the first call gives 2 and S_OK, the second gives 1 and S_FALSE, and the
  // third gives 0 and S_FALSE.
  ULONG got = 0;
  while (got < celt && position < count) items[got++] = make(position++);
  // The count is optional here; without it a caller can still tell a short batch by S_FALSE.
  if (fetched != nullptr) *fetched = got;
  return got == celt ? S_OK : S_FALSE;
}

class FakeEnumBindingInterface final : public FakeObject<IEnumNetCfgBindingInterface> {
 public:
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, INetCfgBindingInterface** items, ULONG* fetched) override {
    // Every path holds exactly one binding interface, hence the count of 1. The item type is
    // spelled out because a lambda converts to a function pointer only when the parameter type is
    // already known.
    return NextItems<INetCfgBindingInterface>(
        position_, 1, celt, items, fetched,
        [](unsigned) -> INetCfgBindingInterface* { return new FakeBindingInterface; });
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumNetCfgBindingInterface**) override { return E_NOTIMPL; }

 private:
  void* Find(REFIID id) override {
    return id == IID_IUnknown || id == IID_IEnumNetCfgBindingInterface ? static_cast<IEnumNetCfgBindingInterface*>(this)
                                                                       : nullptr;
  }
  unsigned position_ = 0;
};

class FakeBindingPath final : public FakeObject<INetCfgBindingPath> {
 public:
  explicit FakeBindingPath(unsigned index) : index_(index) {}

  HRESULT STDMETHODCALLTYPE IsSamePathAs(INetCfgBindingPath*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsSubPathOf(INetCfgBindingPath*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsEnabled() override { return index_ % 2 == 0 ? S_OK : S_FALSE; }
  // Logs the request, for example "Enable(1,1)" for switching on path 1, but IsEnabled goes on
  // following the parity of the index.
  HRESULT STDMETHODCALLTYPE Enable(WINBOOL enable) override {
    Record(L"Enable(" + std::to_wstring(index_) + L"," + std::to_wstring(enable) + L")");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPathToken(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOwner(INetCfgComponent**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDepth(ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumBindingInterfaces(IEnumNetCfgBindingInterface** items) override {
    *items = new FakeEnumBindingInterface;
    return S_OK;
  }

 private:
  void* Find(REFIID id) override {
    return id == IID_IUnknown || id == IID_INetCfgBindingPath ? static_cast<INetCfgBindingPath*>(this) : nullptr;
  }
  unsigned index_;
};

class FakeEnumBindingPath final : public FakeObject<IEnumNetCfgBindingPath> {
 public:
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, INetCfgBindingPath** items, ULONG* fetched) override {
    // The path count is read from the World at each call, so changing it also affects enumerators
    // already handed out. With the default of 3 the paths are 0, 1 and 2, of which 0 and 2 report
    // enabled.
    return NextItems<INetCfgBindingPath>(
        position_, world.bindingPathCount, celt, items, fetched,
        [](unsigned index) -> INetCfgBindingPath* { return new FakeBindingPath(index); });
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumNetCfgBindingPath**) override { return E_NOTIMPL; }

 private:
  void* Find(REFIID id) override {
    return id == IID_IUnknown || id == IID_IEnumNetCfgBindingPath ? static_cast<IEnumNetCfgBindingPath*>(this)
                                                                  : nullptr;
  }
  unsigned position_ = 0;
};

HRESULT FakeComponent::EnumBindingPaths(DWORD flags, IEnumNetCfgBindingPath** paths) {
  Record(L"EnumBindingPaths(" + std::to_wstring(flags) + L")");
  *paths = new FakeEnumBindingPath;
  return S_OK;
}

// One object answers for both the configuration and its write lock, so both interfaces share a
// reference count. The order of calls is not enforced: Apply succeeds without Initialize or the
// lock, and a test must check the order in the log.
class FakeNetCfg final : public FakeObject<INetCfg, INetCfgLock> {
 public:
  // INetCfg
  HRESULT STDMETHODCALLTYPE Initialize(PVOID reserved) override {
    Record(reserved == nullptr ? L"Initialize" : L"Initialize(reserved)");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Uninitialize() override {
    Record(L"Uninitialize");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Apply() override {
    Record(L"Apply");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    Record(L"Cancel");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumComponents(const GUID*, IEnumNetCfgComponent**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR id, INetCfgComponent** component) override {
    // Logged before the lookup, so unsuccessful searches show up too. The id must not be null.
    Record(std::wstring(L"FindComponent(") + id + L")");
    if (std::wstring(id) == kVlanComponent || std::wstring(id) == kMiniportComponent ||
        (!world.extraComponent.empty() && std::wstring(id) == world.extraComponent)) {
      *component = new FakeComponent(id);
      return S_OK;
    }
    *component = nullptr;
    // Not finding a component is S_FALSE with a null pointer, which FAILED does not catch; callers
    // must test for S_OK or look at the pointer.
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE QueryNetCfgClass(const GUID*, REFIID, void**) override { return E_NOTIMPL; }

  // INetCfgLock
  HRESULT STDMETHODCALLTYPE AcquireWriteLock(DWORD timeoutMs, LPCWSTR description, LPWSTR* holder) override {
    // The attempt is logged whether or not the lock is granted. The description goes straight into
    // the text, so it must not be null.
    Record(L"AcquireWriteLock(" + std::to_wstring(timeoutMs) + L"," + description + L")");
    // When the lock is granted, `holder` is left untouched.
    if (!world.lockHeldElsewhere) return S_OK;
    // A refusal can come without a name, so a caller must cope with a null holder after S_FALSE.
    // Otherwise the name is task memory that the caller frees.
    if (holder != nullptr) *holder = world.lockHolderUnnamed ? nullptr : CopyToTaskMemory(kLockHolder);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE ReleaseWriteLock() override {
    Record(L"ReleaseWriteLock");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsWriteLocked(LPWSTR*) override { return E_NOTIMPL; }

 private:
  void* Find(REFIID id) override {
    if (id == IID_IUnknown || id == IID_INetCfg) return static_cast<INetCfg*>(this);
    if (id == IID_INetCfgLock) return static_cast<INetCfgLock*>(this);
    return nullptr;
  }
};

}  // namespace

World& TheWorld() { return world; }

// This also sets liveObjects to zero, so an object that outlives the reset would take the count
// below zero when it goes.
void ResetWorld() { world = World{}; }

HRESULT WINAPI FakeCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                    LPVOID* object) {
  Record(L"CoCreateInstance");
  // Only an in-process, non-aggregated request for CNetCfg is served; anything else looks like an
  // unregistered class. The attempt is in the log either way.
  if (classId != CLSID_CNetCfg || outer != nullptr || context != CLSCTX_INPROC_SERVER) {
    *object = nullptr;
    return REGDB_E_CLASSNOTREG;
  }
  auto* netCfg = new FakeNetCfg;
  HRESULT result = netCfg->QueryInterface(interfaceId, object);
  // Drops the creator's reference. After a successful QueryInterface the caller holds the only one
  // left; after a refusal this deletes the object, so nothing stays live.
  netCfg->Release();
  return result;
}

}  // namespace fake_net_cfg
