// COM on the simulated machine: start-up per thread, task memory, and the
// network-configuration object (CLSID_CNetCfg) with its components, binding
// paths, binding interfaces and enumerators over the machine's
// configuration model (sim/netcfg_model.h).
//
// Each INetCfg object is one client session: it holds the write lock or
// not, is initialised or not, and stages the changes its binding paths are
// given until Apply commits them to the model (Cancel and Uninitialize drop
// them). The objects it hands out belong to the session and answer
// NETCFG_E_NOT_INITIALIZED while it is not initialised.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sim/host_internal.h"
#include "sim/netcfg_model.h"
#include "sim/text.h"
#include "sim/vlan_config_object.h"

namespace sim {

// Declared outside the unnamed namespace so that it links to the definition in the other source
// file. CoTaskMemAlloc and CoTaskMemFree report +1 and -1 through it, which exposes blocks a
// caller forgot to free.
void CountTaskBlock(int delta);  // netcfg_model.cpp

namespace {

using os::HRESULT;
using os::ULONG;

constexpr char16_t kBindingInterfaceName[] = u"ndis5";

// COM on one thread: how often it was started and with which model.
struct ComThreadState {
  int starts = 0;
  // Means something only while starts is above 0; the next first start on the thread sets it anew.
  bool apartment = false;
};
thread_local ComThreadState t_com;

// Copies `text` into task memory for a caller to free with CoTaskMemFree.
HRESULT CopyOut(std::u16string_view text, os::WCHAR** out) {
  *out = nullptr;
  // The extra unit holds the terminator, which a string view does not promise to have: "ndis5"
  // takes six units.
  auto* copy = static_cast<os::WCHAR*>(os::CoTaskMemAlloc((text.size() + 1) * sizeof(os::WCHAR)));
  if (copy == nullptr) return os::E_OUTOFMEMORY;
  std::memcpy(copy, text.data(), text.size() * sizeof(os::WCHAR));
  copy[text.size()] = u'\0';
  *out = copy;
  return os::S_OK;
}

// The current machine when `model` is its configuration: waits and traces
// happen there. Objects that outlive their machine keep their own model
// and simply do without.
Machine* MachineOf(const NetCfgModel* model) {
  // Compares addresses only, so the model of an earlier machine yields null even if its contents
  // are the same. Callers must be ready for null: tracing is then dropped and waiting is skipped.
  Machine& machine = CurrentMachine();
  return machine.NetCfgShared().get() == model ? &machine : nullptr;
}

void TraceNetCfg(const NetCfgModel* model, std::string kind, std::u16string_view text, bool result,
                 std::u16string_view detail) {
  Machine* machine = MachineOf(model);
  if (machine == nullptr) return;
  TraceEvent event;
  event.kind = std::move(kind);
  event.text = Utf16ToUtf8(text);
  event.result = result ? 1 : 0;
  event.detail = Utf16ToUtf8(detail);
  event.timeMs = machine->Clock().NowMs();
  machine->Trace().Record(std::move(event));
}

// One client's view of the configuration.
struct Session {
  // Shared by the INetCfg object and everything handed out from it, so a change staged through one
  // object is seen at once by the others, and uninitialising stops them all together.
  explicit Session(std::shared_ptr<NetCfgModel> m) : model(std::move(m)) {}

  // The session's own address serves as its lock token. It is unique as long as the session lives,
  // and NetCfgObject gives the lock back in its destructor, while it still holds the session, so a
  // later session at the same address inherits nothing.
  uintptr_t Owner() const { return reinterpret_cast<uintptr_t>(this); }
  bool HoldsLock() const { return model->LockOwner() == Owner(); }
  // A path's enabled flag as this session sees it (its staged change
  // first).
  bool Enabled(const NetBindingPath& path) const {
    auto staged = changes.find(path.id);
    return staged != changes.end() ? staged->second : path.enabled;
  }

  // Keeps the configuration alive for objects that a client still holds after the machine has
  // dropped it.
  std::shared_ptr<NetCfgModel> model;
  bool initialized = false;
  // Maps a path id to the wanted state. Staging the same path again replaces the earlier wish, so
  // only the last one reaches Apply.
  std::map<uint32_t, bool> changes;
};

// Reference counting and QueryInterface for an object with one or more of
// the interfaces; each counts as a live object of its model.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  // The count raised here is lowered in the destructor, which is how leaked interface pointers
  // show up in the machine's live object count.
  explicit ComObject(std::shared_ptr<Session> session) : session_(std::move(session)) {
    session_->model->ObjectCreated();
  }
  // A copy would skip ObjectCreated but still run ObjectDestroyed, and would take over a reference
  // count that is not its own.
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Find returns the pointer already cast to the requested interface, which matters for objects
  // with several bases because each base has its own address. An unknown interface leaves *object
  // null and the count unchanged.
  HRESULT QueryInterface(const os::IID& iid, void** object) override {
    if (object == nullptr) return os::E_POINTER;
    *object = Find(iid);
    if (*object == nullptr) return os::E_NOINTERFACE;
    AddRef();
    return os::S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // The count is kept in a local because the object, and its member with it, is gone after the
  // delete.
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  const std::shared_ptr<Session>& SessionOf() const { return session_; }

 protected:
  // Virtual so that the delete in Release reaches the derived class, and protected so that outside
  // code has to go through Release. The session is still held while this body runs, so the model
  // can be reached.
  virtual ~ComObject() { session_->model->ObjectDestroyed(); }
  // The interface `iid` names on this object, or null.
  virtual void* Find(const os::IID& iid) = 0;

  NetCfgModel& Model() const { return *session_->model; }
  HRESULT NeedInitialized() const { return session_->initialized ? os::S_OK : os::NETCFG_E_NOT_INITIALIZED; }
  // Initialisation is tested before the lock, so a client with neither gets
  // NETCFG_E_NOT_INITIALIZED.
  HRESULT NeedLock() const {
    if (!session_->initialized) return os::NETCFG_E_NOT_INITIALIZED;
    return session_->HoldsLock() ? os::S_OK : os::NETCFG_E_NO_WRITE_LOCK;
  }

  std::shared_ptr<Session> session_;

 private:
  // Starts at 1: whoever creates the object owns that reference and must hand it on or release it.
  ULONG references_ = 1;
};

HRESULT NewComponent(const std::shared_ptr<Session>& session, const os::GUID& guid, os::INetCfgComponent** out);
// The id is passed by reference because the enumerator's Make signature takes its key that way.
HRESULT NewPath(const std::shared_ptr<Session>& session, const uint32_t& pathId, os::INetCfgBindingPath** out);
HRESULT NewInterface(const std::shared_ptr<Session>& session, const os::GUID& upper, const os::GUID& lower,
                     os::INetCfgBindingInterface** out);

// ---------------------------------------------------------------- enumerators

// Hands out one new object per key, `count` at a time.
template <class Interface, class Item, class Key>
class Enumerator final : public ComObject<Interface> {
 public:
  using Make = HRESULT (*)(const std::shared_ptr<Session>&, const Key&, Item**);
  // The keys are a snapshot from the moment of creation, while the objects are made only in Next.
  // Components or paths added later do not appear.
  Enumerator(std::shared_ptr<Session> session, const os::IID& iid, std::vector<Key> keys, Make make)
      : ComObject<Interface>(std::move(session)), iid_(iid), keys_(std::move(keys)), make_(make) {}

  // Returns S_OK only when the full count was delivered. With three keys, Next(2) gives two items
  // and S_OK, and another Next(2) gives one item, fetched = 1 and S_FALSE. Without `fetched` a
  // caller could not tell how many items it got, so then only a count of 1 is accepted.
  HRESULT Next(ULONG count, Item** items, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (items == nullptr) return os::E_POINTER;
    if (fetched == nullptr && count != 1) return os::E_INVALIDARG;
    if (HRESULT result = this->NeedInitialized(); result != os::S_OK) return result;
    ULONG got = 0;
    while (got < count && position_ < keys_.size()) {
      HRESULT result = make_(this->session_, keys_[position_], &items[got]);
      if (result != os::S_OK) {
        // A failed call must leave the caller nothing to release, so the items already made are
        // given back and their slots cleared. The failing slot itself was nulled by the factory or
        // never filled.
        for (ULONG i = 0; i < got; ++i) {
          items[i]->Release();
          items[i] = nullptr;
        }
        return result;
      }
      ++position_;
      ++got;
    }
    if (fetched != nullptr) *fetched = got;
    return got == count ? os::S_OK : os::S_FALSE;
  }
  // Stops at the end instead of running past it: with three keys and position 2, Skip(5) moves to
  // 3 and returns S_FALSE because only one was left.
  HRESULT Skip(ULONG count) override {
    size_t left = keys_.size() - position_;
    position_ += std::min<size_t>(count, left);
    return count <= left ? os::S_OK : os::S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return os::S_OK;
  }
  // The copy shares the session and starts at the same position, but moves independently from then
  // on. Its first reference goes to the caller.
  HRESULT Clone(Interface** copy) override {
    if (copy == nullptr) return os::E_POINTER;
    auto* clone = new Enumerator(this->session_, iid_, keys_, make_);
    clone->position_ = position_;
    *copy = clone;
    return os::S_OK;
  }

 private:
  void* Find(const os::IID& iid) override {
    return iid == os::IID_IUnknown || iid == iid_ ? static_cast<Interface*>(this) : nullptr;
  }

  os::IID iid_;
  std::vector<Key> keys_;
  Make make_;
  size_t position_ = 0;
};

using ComponentEnumerator = Enumerator<os::IEnumNetCfgComponent, os::INetCfgComponent, os::GUID>;
using PathEnumerator = Enumerator<os::IEnumNetCfgBindingPath, os::INetCfgBindingPath, uint32_t>;
using InterfaceEnumerator =
    Enumerator<os::IEnumNetCfgBindingInterface, os::INetCfgBindingInterface, std::pair<os::GUID, os::GUID>>;

// Unpacks the key pair, since the enumerator's factory takes one key and NewInterface wants the
// two ends separately.
HRESULT MakeInterface(const std::shared_ptr<Session>& session, const std::pair<os::GUID, os::GUID>& ends,
                      os::INetCfgBindingInterface** out) {
  return NewInterface(session, ends.first, ends.second, out);
}

// The components of one class (every class for null), in model order.
std::vector<os::GUID> ComponentsOf(const NetCfgModel& model, const os::GUID* classGuid) {
  std::vector<os::GUID> keys;
  for (const NetComponent& component : model.Components()) {
    if (classGuid == nullptr || component.classGuid == *classGuid) keys.push_back(component.instanceGuid);
  }
  return keys;
}

// Guards QueryNetCfgClass: any other class GUID is turned down there as an invalid argument.
bool IsNetClass(const os::GUID& classGuid) {
  return classGuid == os::GUID_DEVCLASS_NET || classGuid == os::GUID_DEVCLASS_NETTRANS ||
         classGuid == os::GUID_DEVCLASS_NETSERVICE || classGuid == os::GUID_DEVCLASS_NETCLIENT;
}

// ------------------------------------------------------------------ components

class ComponentObject final : public ComObject<os::INetCfgComponent, os::INetCfgComponentBindings> {
 public:
  // Holds just the GUID and looks the component up in the model on every call. The object
  // therefore shows current data, and a component that has been removed leads to E_UNEXPECTED
  // instead of a dangling pointer.
  ComponentObject(std::shared_ptr<Session> session, const os::GUID& guid)
      : ComObject(std::move(session)), guid_(guid) {}

  const os::GUID& Guid() const { return guid_; }

  // INetCfgComponent
  HRESULT GetDisplayName(os::WCHAR** name) override {
    return Text(name, [](const NetComponent& c) { return c.displayName; });
  }
  HRESULT SetDisplayName(const os::WCHAR*) override { return os::E_NOTIMPL; }
  HRESULT GetHelpText(os::WCHAR** text) override {
    return Text(text, [](const NetComponent& c) { return c.helpText; });
  }
  HRESULT GetId(os::WCHAR** id) override {
    return Text(id, [](const NetComponent& c) { return c.infId; });
  }
  HRESULT GetCharacteristics(os::DWORD* characteristics) override {
    const NetComponent* self = nullptr;
    if (HRESULT result = Self(characteristics, &self); result != os::S_OK) return result;
    *characteristics = self->characteristics;
    return os::S_OK;
  }
  HRESULT GetInstanceGuid(os::GUID* guid) override {
    const NetComponent* self = nullptr;
    if (HRESULT result = Self(guid, &self); result != os::S_OK) return result;
    *guid = self->instanceGuid;
    return os::S_OK;
  }
  HRESULT GetPnpDevNodeId(os::WCHAR** devNodeId) override {
    // Cleared before any check, so that a caller who ignores the result finds null and not an old
    // pointer.
    if (devNodeId != nullptr) *devNodeId = nullptr;
    const NetComponent* self = nullptr;
    if (HRESULT result = Self(devNodeId, &self); result != os::S_OK) return result;
    if (self->classGuid != os::GUID_DEVCLASS_NET) return os::E_NOTIMPL;  // not a device
    return CopyOut(self->pnpInstanceId, devNodeId);
  }
  HRESULT GetClassGuid(os::GUID* guid) override {
    const NetComponent* self = nullptr;
    if (HRESULT result = Self(guid, &self); result != os::S_OK) return result;
    *guid = self->classGuid;
    return os::S_OK;
  }
  HRESULT GetBindName(os::WCHAR** name) override {
    return Text(name, [](const NetComponent& c) { return c.bindName; });
  }
  HRESULT GetDeviceStatus(ULONG* status) override {
    const NetComponent* self = nullptr;
    if (HRESULT result = Self(status, &self); result != os::S_OK) return result;
    if (self->classGuid != os::GUID_DEVCLASS_NET) return os::E_NOTIMPL;  // not a device
    *status = 0;  // a listed adapter is present and has no problem
    return os::S_OK;
  }
  // The key is created if it does not exist yet, so a successful call can change the registry. A
  // component without a parameter key reports "file not found" as an HRESULT, and any other
  // registry error is converted the same way; ERROR_SUCCESS becomes S_OK.
  HRESULT OpenParamKey(os::HKEY* key) override {
    if (key != nullptr) *key = nullptr;
    const NetComponent* self = nullptr;
    if (HRESULT result = Self(key, &self); result != os::S_OK) return result;
    if (self->parameterKey.empty()) return os::HRESULT_FROM_WIN32(os::ERROR_FILE_NOT_FOUND);
    // The caller closes it with RegCloseKey.
    os::LSTATUS status = os::RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, self->parameterKey.c_str(), 0, nullptr,
                                             os::REG_OPTION_NON_VOLATILE, os::KEY_ALL_ACCESS, nullptr, key, nullptr);
    if (status != static_cast<os::LSTATUS>(os::ERROR_SUCCESS)) *key = nullptr;
    return os::HRESULT_FROM_WIN32(static_cast<os::DWORD>(status));
  }
  HRESULT RaisePropertyUi(os::HWND, os::DWORD, os::IUnknown*) override { return os::E_NOTIMPL; }

  // INetCfgComponentBindings
  HRESULT BindTo(os::INetCfgComponent* lower) override { return Stage(lower, true); }
  HRESULT UnbindFrom(os::INetCfgComponent* lower) override { return Stage(lower, false); }
  HRESULT SupportsBindingInterface(os::DWORD, const os::WCHAR*) override { return os::E_NOTIMPL; }
  // Answers from this session's view, so a binding it has staged but not applied already counts.
  // Two components that cannot be bound give S_FALSE, not an error.
  HRESULT IsBoundTo(os::INetCfgComponent* lower) override {
    const NetBindingPath* path = nullptr;
    if (HRESULT result = PathTo(lower, &path); result != os::S_OK) return result;
    return path != nullptr && session_->Enabled(*path) ? os::S_OK : os::S_FALSE;
  }
  HRESULT IsBindableTo(os::INetCfgComponent* lower) override {
    const NetBindingPath* path = nullptr;
    if (HRESULT result = PathTo(lower, &path); result != os::S_OK) return result;
    return path != nullptr ? os::S_OK : os::S_FALSE;
  }
  // Just one direction may be asked for; both flags together are refused. EBP_BELOW selects the
  // paths this component owns, EBP_ABOVE those in which it sits below another one.
  HRESULT EnumBindingPaths(os::DWORD flags, os::IEnumNetCfgBindingPath** paths) override {
    if (paths == nullptr) return os::E_POINTER;
    *paths = nullptr;
    if (flags != os::EBP_ABOVE && flags != os::EBP_BELOW) return os::E_INVALIDARG;
    const NetComponent* self = nullptr;
    if (HRESULT result = Self(paths, &self); result != os::S_OK) return result;
    std::vector<uint32_t> keys;
    for (const NetBindingPath& path : Model().Paths()) {
      auto at = std::find(path.components.begin(), path.components.end(), guid_);
      if (at == path.components.end()) continue;
      const bool owns = at == path.components.begin();
      // For a path from A down to B, A has owns = true and is listed for EBP_BELOW; B has owns =
      // false and is listed for EBP_ABOVE.
      if (owns == (flags == os::EBP_BELOW)) keys.push_back(path.id);
    }
    *paths = new PathEnumerator(session_, os::IID_IEnumNetCfgBindingPath, std::move(keys), &NewPath);
    return os::S_OK;
  }
  HRESULT MoveBefore(os::INetCfgBindingPath*, os::INetCfgBindingPath*) override { return os::E_NOTIMPL; }
  HRESULT MoveAfter(os::INetCfgBindingPath*, os::INetCfgBindingPath*) override { return os::E_NOTIMPL; }

 private:
  void* Find(const os::IID& iid) override {
    // Both bases derive from IUnknown, so one has to be chosen. COM identity requires the same
    // IUnknown pointer on each query, hence the fixed choice of INetCfgComponent.
    if (iid == os::IID_IUnknown || iid == os::IID_INetCfgComponent) return static_cast<os::INetCfgComponent*>(this);
    if (iid == os::IID_INetCfgComponentBindings) return static_cast<os::INetCfgComponentBindings*>(this);
    return nullptr;
  }

  // The component in the model, after the checks every method makes.
  template <class Out>
  HRESULT Self(Out* out, const NetComponent** self) const {
    // The checks run in a fixed order: null pointer, session not initialised, component gone.
    // *self is valid only after S_OK and points into the model, so it should not be kept beyond
    // the call.
    if (out == nullptr) return os::E_POINTER;
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    *self = Model().FindByGuid(guid_);
    return *self != nullptr ? os::S_OK : os::E_UNEXPECTED;  // removed meanwhile
  }

  template <class Field>
  HRESULT Text(os::WCHAR** out, Field field) const {
    if (out != nullptr) *out = nullptr;
    const NetComponent* self = nullptr;
    if (HRESULT result = Self(out, &self); result != os::S_OK) return result;
    // The field function may return a temporary string; it lives until the end of this statement,
    // long enough for CopyOut to copy it.
    return CopyOut(field(*self), out);
  }

  // The path from this component down to `lower` (null when they cannot be
  // bound). `lower` must be a component of the same configuration.
  HRESULT PathTo(os::INetCfgComponent* lower, const NetBindingPath** path) const {
    // S_OK with a null *path is a regular outcome and means there is no such path; each caller
    // decides what that implies. BindTo and UnbindFrom reject it, while the two queries answer
    // S_FALSE.
    if (lower == nullptr) return os::E_POINTER;
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    // The cast weeds out foreign implementations of the interface. Models are compared rather than
    // sessions, so a component obtained from another INetCfg object on the same configuration is
    // accepted.
    auto* other = dynamic_cast<ComponentObject*>(lower);
    if (other == nullptr || other->SessionOf()->model != session_->model) return os::E_INVALIDARG;
    if (Model().FindByGuid(guid_) == nullptr || Model().FindByGuid(other->guid_) == nullptr) return os::E_UNEXPECTED;
    *path = Model().FindPath(guid_, other->guid_);
    return os::S_OK;
  }

  // Writes only to the session. Other clients and the model see nothing until Apply, although the
  // lock is already needed here.
  HRESULT Stage(os::INetCfgComponent* lower, bool enabled) {
    const NetBindingPath* path = nullptr;
    if (HRESULT result = PathTo(lower, &path); result != os::S_OK) return result;
    if (HRESULT result = NeedLock(); result != os::S_OK) return result;
    if (path == nullptr) return os::E_INVALIDARG;  // the two cannot be bound
    session_->changes[path->id] = enabled;
    return os::S_OK;
  }

  os::GUID guid_;
};

// ------------------------------------------------------- binding interfaces

class InterfaceObject final : public ComObject<os::INetCfgBindingInterface> {
 public:
  // The two ends are kept as GUIDs and turned into component objects on request, so a removed end
  // is noticed then.
  InterfaceObject(std::shared_ptr<Session> session, const os::GUID& upper, const os::GUID& lower)
      : ComObject(std::move(session)), upper_(upper), lower_(lower) {}

  HRESULT GetName(os::WCHAR** name) override {
    if (name == nullptr) return os::E_POINTER;
    *name = nullptr;
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    return CopyOut(kBindingInterfaceName, name);
  }
  HRESULT GetUpperComponent(os::INetCfgComponent** component) override { return End(upper_, component); }
  HRESULT GetLowerComponent(os::INetCfgComponent** component) override { return End(lower_, component); }

 private:
  void* Find(const os::IID& iid) override {
    return iid == os::IID_IUnknown || iid == os::IID_INetCfgBindingInterface
               ? static_cast<os::INetCfgBindingInterface*>(this)
               : nullptr;
  }
  // Every call makes a new component object, which the caller must release. NewComponent reports
  // E_UNEXPECTED when the component has left the model.
  HRESULT End(const os::GUID& guid, os::INetCfgComponent** component) {
    if (component == nullptr) return os::E_POINTER;
    *component = nullptr;
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    return NewComponent(session_, guid, component);
  }

  os::GUID upper_;
  os::GUID lower_;
};

// ------------------------------------------------------------ binding paths

class PathObject final : public ComObject<os::INetCfgBindingPath> {
 public:
  // Keeps the path's id and not a pointer, because the path may disappear from the model while a
  // client still holds this object.
  PathObject(std::shared_ptr<Session> session, uint32_t id) : ComObject(std::move(session)), id_(id) {}

  HRESULT IsSamePathAs(os::INetCfgBindingPath* other) override {
    const NetBindingPath* mine = nullptr;
    const NetBindingPath* theirs = nullptr;
    if (HRESULT result = Both(other, &mine, &theirs); result != os::S_OK) return result;
    // Compares the chains of components and not the ids, so what counts is what the paths connect.
    return mine->components == theirs->components ? os::S_OK : os::S_FALSE;
  }
  HRESULT IsSubPathOf(os::INetCfgBindingPath* other) override {
    const NetBindingPath* mine = nullptr;
    const NetBindingPath* theirs = nullptr;
    if (HRESULT result = Both(other, &mine, &theirs); result != os::S_OK) return result;
    // Comparing from the back tests the lower ends: B, C is a sub-path of A, B, C because C and
    // then B match. The strict size test keeps std::equal within b and means a path is not a
    // sub-path of itself.
    const auto& a = mine->components;
    const auto& b = theirs->components;
    // A sub-path is the lower end of a longer path.
    return a.size() < b.size() && std::equal(a.rbegin(), a.rend(), b.rbegin()) ? os::S_OK : os::S_FALSE;
  }
  HRESULT IsEnabled() override {
    const NetBindingPath* path = nullptr;
    if (HRESULT result = Self(&path); result != os::S_OK) return result;
    // S_OK and S_FALSE carry the yes or no. Both are success codes, so a caller that merely tests
    // for failure cannot tell them apart.
    return session_->Enabled(*path) ? os::S_OK : os::S_FALSE;
  }
  HRESULT Enable(os::BOOL enable) override {
    const NetBindingPath* path = nullptr;
    if (HRESULT result = Self(&path); result != os::S_OK) return result;
    if (HRESULT result = NeedLock(); result != os::S_OK) return result;
    // Stored under the same id that BindTo and UnbindFrom use, so the two ways of changing a
    // binding override each other and the last call wins. Any nonzero BOOL enables.
    session_->changes[path->id] = enable != 0;
    return os::S_OK;
  }
  HRESULT GetPathToken(os::WCHAR** token) override {
    if (token == nullptr) return os::E_POINTER;
    *token = nullptr;
    const NetBindingPath* path = nullptr;
    if (HRESULT result = Self(&path); result != os::S_OK) return result;
    return CopyOut(Model().PathText(*path), token);
  }
  HRESULT GetOwner(os::INetCfgComponent** owner) override {
    if (owner == nullptr) return os::E_POINTER;
    *owner = nullptr;
    const NetBindingPath* path = nullptr;
    if (HRESULT result = Self(&path); result != os::S_OK) return result;
    // The first component of a path is its top end, the one that owns the binding.
    return NewComponent(session_, path->components.front(), owner);
  }
  // A path of three components has depth 2. The subtraction relies on a path having at least one
  // component.
  HRESULT GetDepth(ULONG* depth) override {
    if (depth == nullptr) return os::E_POINTER;
    const NetBindingPath* path = nullptr;
    if (HRESULT result = Self(&path); result != os::S_OK) return result;
    *depth = static_cast<ULONG>(path->components.size() - 1);  // its interfaces
    return os::S_OK;
  }
  HRESULT EnumBindingInterfaces(os::IEnumNetCfgBindingInterface** interfaces) override {
    if (interfaces == nullptr) return os::E_POINTER;
    *interfaces = nullptr;
    const NetBindingPath* path = nullptr;
    if (HRESULT result = Self(&path); result != os::S_OK) return result;
    std::vector<std::pair<os::GUID, os::GUID>> keys;
    // Pairs each component with the one below it: A, B, C gives (A, B) and (B, C). Writing the
    // test as i + 1 avoids the unsigned wrap that size() - 1 would suffer on an empty list.
    for (size_t i = 0; i + 1 < path->components.size(); ++i) {
      keys.emplace_back(path->components[i], path->components[i + 1]);
    }
    *interfaces =
        new InterfaceEnumerator(session_, os::IID_IEnumNetCfgBindingInterface, std::move(keys), &MakeInterface);
    return os::S_OK;
  }

 private:
  void* Find(const os::IID& iid) override {
    return iid == os::IID_IUnknown || iid == os::IID_INetCfgBindingPath ? static_cast<os::INetCfgBindingPath*>(this)
                                                                        : nullptr;
  }
  // Has no null check for `path`, as it is called with the address of a local or with a pointer
  // that Both received that way.
  HRESULT Self(const NetBindingPath** path) const {
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    *path = Model().FindPath(id_);
    return *path != nullptr ? os::S_OK : os::E_UNEXPECTED;  // removed meanwhile
  }
  // This path is checked before the other one, so an uninitialised session is reported before a
  // foreign object. Both pointers lead into the model and are meant for immediate use.
  HRESULT Both(os::INetCfgBindingPath* other, const NetBindingPath** mine, const NetBindingPath** theirs) const {
    if (other == nullptr) return os::E_POINTER;
    if (HRESULT result = Self(mine); result != os::S_OK) return result;
    auto* path = dynamic_cast<PathObject*>(other);
    if (path == nullptr || path->SessionOf()->model != session_->model) return os::E_INVALIDARG;
    *theirs = Model().FindPath(path->id_);
    return *theirs != nullptr ? os::S_OK : os::E_UNEXPECTED;
  }

  uint32_t id_;
};

// ------------------------------------------------------------- one class

class ClassObject final : public ComObject<os::INetCfgClass> {
 public:
  ClassObject(std::shared_ptr<Session> session, const os::GUID& classGuid)
      : ComObject(std::move(session)), class_(classGuid) {}

  // The same INF id in another class is not a match. Nothing found is S_FALSE with a null
  // component, so callers need to look at the pointer or compare with S_OK.
  HRESULT FindComponent(const os::WCHAR* infId, os::INetCfgComponent** component) override {
    if (component == nullptr) return os::E_POINTER;
    *component = nullptr;
    if (infId == nullptr) return os::E_INVALIDARG;
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    for (const NetComponent& item : Model().Components()) {
      if (item.classGuid == class_ && NamesEqual(item.infId, ViewOf(infId))) {
        return NewComponent(session_, item.instanceGuid, component);
      }
    }
    return os::S_FALSE;
  }
  HRESULT EnumComponents(os::IEnumNetCfgComponent** components) override {
    if (components == nullptr) return os::E_POINTER;
    *components = nullptr;
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    *components =
        new ComponentEnumerator(session_, os::IID_IEnumNetCfgComponent, ComponentsOf(Model(), &class_), &NewComponent);
    return os::S_OK;
  }

 private:
  void* Find(const os::IID& iid) override {
    return iid == os::IID_IUnknown || iid == os::IID_INetCfgClass ? static_cast<os::INetCfgClass*>(this) : nullptr;
  }
  os::GUID class_;
};

// ------------------------------------------------------ the session object

class NetCfgObject final : public ComObject<os::INetCfg, os::INetCfgLock> {
 public:
  // Each object starts a session of its own, so two INetCfg objects of one program compete for the
  // write lock like two separate clients.
  explicit NetCfgObject(std::shared_ptr<NetCfgModel> model) : ComObject(std::make_shared<Session>(std::move(model))) {}

  // INetCfg
  HRESULT Initialize(void*) override {
    if (session_->initialized) return os::NETCFG_E_ALREADY_INITIALIZED;
    session_->initialized = true;
    return os::S_OK;
  }
  // Drops the staged changes but keeps the write lock, which has to be returned separately with
  // ReleaseWriteLock. Objects already handed out answer NETCFG_E_NOT_INITIALIZED from here on and
  // work again after another Initialize.
  HRESULT Uninitialize() override {
    if (!session_->initialized) return os::NETCFG_E_NOT_INITIALIZED;
    session_->changes.clear();
    session_->initialized = false;
    return os::S_OK;
  }
  // Needs an initialised session that holds the lock. The lock stays held afterwards, so a client
  // can stage and apply further changes.
  HRESULT Apply() override {
    if (HRESULT result = NeedLock(); result != os::S_OK) return result;
    std::vector<NetCfgModel::PathChange> changes;
    std::u16string detail;
    for (const auto& [id, enabled] : session_->changes) {
      const NetBindingPath* path = Model().FindPath(id);
      // Paths that have vanished and wishes that match the model are left out, so the commit and
      // the trace contain real changes only. The comparison and the trace text need the old state,
      // which is why they come before Commit.
      if (path == nullptr || path->enabled == enabled) continue;
      changes.push_back({id, enabled});
      // The trace lists changes as path text with =1 or =0, separated by semicolons, in the order
      // of their ids because the map is sorted.
      if (!detail.empty()) detail += u";";
      detail += Model().PathText(*path) + (enabled ? u"=1" : u"=0");
    }
    session_->changes.clear();
    Model().Commit(changes);
    TraceNetCfg(&Model(), "netcfg_apply", Model().LockHolder(), true, detail);
    return os::S_OK;
  }
  // Needs no lock: it only forgets this session's wishes and does not touch the model.
  HRESULT Cancel() override {
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    session_->changes.clear();
    return os::S_OK;
  }
  HRESULT EnumComponents(const os::GUID* classGuid, os::IEnumNetCfgComponent** components) override {
    if (components == nullptr) return os::E_POINTER;
    *components = nullptr;
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    *components = new ComponentEnumerator(session_, os::IID_IEnumNetCfgComponent, ComponentsOf(Model(), classGuid),
                                          &NewComponent);
    return os::S_OK;
  }
  // Searches all classes, unlike the method of the same name on a class object.
  HRESULT FindComponent(const os::WCHAR* infId, os::INetCfgComponent** component) override {
    if (component == nullptr) return os::E_POINTER;
    *component = nullptr;
    if (infId == nullptr) return os::E_INVALIDARG;
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    const NetComponent* found = Model().FindByInfId(ViewOf(infId));
    if (found == nullptr) return os::S_FALSE;
    return NewComponent(session_, found->instanceGuid, component);
  }
  HRESULT QueryNetCfgClass(const os::GUID* classGuid, const os::IID& iid, void** object) override {
    if (object == nullptr) return os::E_POINTER;
    *object = nullptr;
    if (classGuid == nullptr || !IsNetClass(*classGuid)) return os::E_INVALIDARG;
    if (HRESULT result = NeedInitialized(); result != os::S_OK) return result;
    // The object starts with one reference and QueryInterface adds the caller's. Release then
    // drops the first one, which leaves the caller as sole owner, or deletes the object if the
    // interface is unknown.
    auto* netClass = new ClassObject(session_, *classGuid);
    HRESULT result = netClass->QueryInterface(iid, object);
    netClass->Release();
    return result;
  }

  // INetCfgLock
  HRESULT AcquireWriteLock(os::DWORD timeoutMs, const os::WCHAR* clientDescription, os::WCHAR** lockHolder) override {
    if (lockHolder != nullptr) *lockHolder = nullptr;
    if (clientDescription == nullptr) return os::E_POINTER;
    if (session_->initialized) return os::NETCFG_E_ALREADY_INITIALIZED;  // the lock comes first
    const std::u16string description(ViewOf(clientDescription));
    const uintptr_t owner = session_->Owner();
    bool granted = Model().TryLock(owner, description);
    if (!granted) {
      // Another client holds it: wait on the virtual clock for its release.
      if (Machine* machine = MachineOf(&Model())) {
        // The outcome of the wait is ignored on purpose: whether the lock was freed or the time
        // ran out, the second TryLock decides. Without a matching machine there is no clock to
        // wait on, so the second attempt follows immediately.
        machine->WaitUntil([&] { return !Model().Locked(); }, timeoutMs);
      }
      granted = Model().TryLock(owner, description);
    }
    // Written for a refusal as well; the detail then names the holder that was in the way.
    TraceNetCfg(&Model(), "netcfg_lock", description, granted, granted ? u"" : Model().LockHolder());
    if (granted) return os::S_OK;
    if (lockHolder != nullptr) {
      if (HRESULT result = CopyOut(Model().LockHolder(), lockHolder); result != os::S_OK) return result;
    }
    return os::S_FALSE;
  }
  HRESULT ReleaseWriteLock() override {
    if (!Model().Unlock(session_->Owner())) return os::S_FALSE;  // not ours to give back
    TraceNetCfg(&Model(), "netcfg_unlock", u"", true, u"");
    return os::S_OK;
  }
  // Works without Initialize, so a client can find out who holds the lock before it tries to take
  // it. A lock held by this session counts as locked too.
  HRESULT IsWriteLocked(os::WCHAR** lockHolder) override {
    if (lockHolder == nullptr) return os::E_POINTER;
    *lockHolder = nullptr;
    if (!Model().Locked()) return os::S_FALSE;
    if (HRESULT result = CopyOut(Model().LockHolder(), lockHolder); result != os::S_OK) return result;
    return os::S_OK;
  }

 private:
  // A client that goes without giving back its lock or uninitialising
  // loses both: nothing it staged is applied.
  ~NetCfgObject() override {
    // Objects that outlive this one still share the session, and clearing the flag makes them
    // refuse further work. All this has to happen here, before the base class lets go of the
    // session.
    session_->initialized = false;
    session_->changes.clear();
    Model().Unlock(session_->Owner());
  }

  void* Find(const os::IID& iid) override {
    if (iid == os::IID_IUnknown || iid == os::IID_INetCfg) return static_cast<os::INetCfg*>(this);
    if (iid == os::IID_INetCfgLock) return static_cast<os::INetCfgLock*>(this);
    return nullptr;
  }
};

HRESULT NewComponent(const std::shared_ptr<Session>& session, const os::GUID& guid, os::INetCfgComponent** out) {
  *out = nullptr;
  // Checked when the object is made, so an enumerator reports a component removed since its
  // snapshot as E_UNEXPECTED. Later removals are caught by the object's own lookups.
  if (session->model->FindByGuid(guid) == nullptr) return os::E_UNEXPECTED;
  *out = new ComponentObject(session, guid);
  return os::S_OK;
}

HRESULT NewPath(const std::shared_ptr<Session>& session, const uint32_t& pathId, os::INetCfgBindingPath** out) {
  *out = nullptr;
  if (session->model->FindPath(pathId) == nullptr) return os::E_UNEXPECTED;
  *out = new PathObject(session, pathId);
  return os::S_OK;
}

// Makes no check of the two ends; that happens when a client asks for one of the components.
HRESULT NewInterface(const std::shared_ptr<Session>& session, const os::GUID& upper, const os::GUID& lower,
                     os::INetCfgBindingInterface** out) {
  *out = new InterfaceObject(session, upper, lower);
  return os::S_OK;
}

}  // namespace

size_t Machine::LiveComObjectCount() const { return netCfg_ != nullptr ? netCfg_->LiveObjects() : 0; }

}  // namespace sim

namespace os {

using sim::InjectedFault;

namespace {

// The first start on a thread returns S_OK and fixes the model. Another start with the same model
// returns S_FALSE and still counts, so it needs its own CoUninitialize. A different model gives
// RPC_E_CHANGED_MODE and leaves the count alone, so that call must not be balanced.
HRESULT StartCom(void* reserved, DWORD coInit) {
  if (reserved != nullptr) return E_INVALIDARG;
  const bool apartment = (coInit & COINIT_APARTMENTTHREADED) != 0;
  sim::ComThreadState& com = sim::t_com;
  if (com.starts == 0) {
    com.apartment = apartment;
    com.starts = 1;
    return S_OK;
  }
  if (com.apartment != apartment) return RPC_E_CHANGED_MODE;
  ++com.starts;
  return S_FALSE;
}

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
  // An injected failure returns before StartCom, so the thread's count stays as it was, just as
  // after a real failure.
  if (auto error = InjectedFault("CoInitializeEx")) return HRESULT_FROM_WIN32(*error);
  return StartCom(reserved, coInit);
}

HRESULT CoInitialize(void* reserved) {
  if (auto error = InjectedFault("CoInitialize")) return HRESULT_FROM_WIN32(*error);
  return StartCom(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  // Surplus calls are ignored, which keeps the count from going negative and spoiling the next
  // start.
  if (sim::t_com.starts > 0) --sim::t_com.starts;
}

// The injected fault comes before the test for a started thread, so a planned error shows up even
// on a thread without COM. Both known classes require the in-process context and refuse
// aggregation; anything else is reported as not registered.
HRESULT CoCreateInstance(const CLSID& classId, IUnknown* outer, DWORD context, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (auto error = InjectedFault("CoCreateInstance")) return HRESULT_FROM_WIN32(*error);
  if (sim::t_com.starts == 0) return CO_E_NOTINITIALIZED;
  if (classId == CLSID_KwlVlanConfig && (context & CLSCTX_INPROC_SERVER) != 0) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return sim::CreateVlanConfigObject(sim::CurrentMachine(), iid, object);
  }
  if (!(classId == CLSID_CNetCfg) || (context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // Created with one reference, which the Release below gives up. If the interface is unknown,
  // that Release destroys the object and its new session again.
  auto* netCfg = new sim::NetCfgObject(sim::CurrentMachine().NetCfgShared());
  HRESULT result = netCfg->QueryInterface(iid, object);
  netCfg->Release();
  return result;
}

void* CoTaskMemAlloc(std::size_t bytes) {
  // Asking for 0 bytes still reserves one, because malloc(0) may return null and callers would
  // take that for lack of memory.
  void* memory = std::malloc(bytes != 0 ? bytes : 1);
  if (memory != nullptr) sim::CountTaskBlock(+1);
  return memory;
}

void CoTaskMemFree(void* memory) {
  // Null is allowed and must not be counted, since no allocation stands behind it.
  if (memory == nullptr) return;
  std::free(memory);
  sim::CountTaskBlock(-1);
}

}  // namespace os
