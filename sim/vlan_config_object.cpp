/*
 * Provides the COM object through which a caller adds VLAN adapters to the simulated machine, and
 * decides whether its class is registered there. CreateVlanConfigObject makes the object and hands
 * out the requested interface; Initialize has to succeed on it before AddVlanAdapter does any
 * work. The object shares ownership of the network configuration model and compares it with the
 * current machine's to notice that it has outlived its own machine.
 */
#include "sim/vlan_config_object.h"

#include <memory>

#include "sim/device_inventory.h"
#include "sim/device_tools.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"

namespace sim {
namespace {

// Lives on the heap and deletes itself at the last Release; the private destructor rules out other
// uses. Both interfaces share one reference count.
class VlanConfigObject final : public os::INetCfgComponentControl, public os::IKwlVlanConfig {
 public:
  explicit VlanConfigObject(std::shared_ptr<NetCfgModel> model) : model_(std::move(model)) { model_->ObjectCreated(); }
  VlanConfigObject(const VlanConfigObject&) = delete;
  VlanConfigObject& operator=(const VlanConfigObject&) = delete;

  os::HRESULT QueryInterface(const os::IID& iid, void** object) override {
    if (object == nullptr) return os::E_POINTER;
    // IUnknown is answered through the same base each time, since COM compares IUnknown pointers
    // to tell whether two interfaces belong to one object.
    if (iid == os::IID_IUnknown || iid == os::IID_INetCfgComponentControl) {
      *object = static_cast<os::INetCfgComponentControl*>(this);
    } else if (iid == os::IID_IKwlVlanConfig) {
      *object = static_cast<os::IKwlVlanConfig*>(this);
    } else {
      *object = nullptr;
      return os::E_NOINTERFACE;
    }
    ++references_;
    return os::S_OK;
  }
  os::ULONG AddRef() override { return ++references_; }
  os::ULONG Release() override {
    // The count is copied because the member is gone after the delete.
    const os::ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  os::HRESULT Initialize(os::INetCfgComponent* component, os::INetCfg* netCfg, os::BOOL) override {
    if (component == nullptr || netCfg == nullptr) return os::E_POINTER;
    // Neither pointer is kept, so no reference is taken on them.
    initialized_ = true;
    return os::S_OK;
  }
  os::HRESULT ApplyRegistryChanges() override { return os::S_OK; }
  os::HRESULT ApplyPnpChanges(os::INetCfgPnpReconfigCallback*) override { return os::S_OK; }
  os::HRESULT CancelChanges() override { return os::S_OK; }

  os::HRESULT AddVlanAdapter(const os::GUID* physicalAdapter) override {
    if (physicalAdapter == nullptr) return os::E_POINTER;
    if (!initialized_) return os::E_UNEXPECTED;
    Machine& machine = CurrentMachine();
    if (machine.NetCfgShared() != model_) return os::E_UNEXPECTED;  // its machine is gone
    const DeviceNode* parent = machine.Inventory().FindByGuid(GuidText(*physicalAdapter));
    // The named adapter must be present and must not be virtual itself, so a VLAN or team adapter
    // is refused.
    if (parent == nullptr || !parent->present || parent->adapter.kind == AdapterKindSpec::VlanVirtual ||
        parent->adapter.kind == AdapterKindSpec::TeamVirtual) {
      return os::E_INVALIDARG;
    }
    AdapterSpec vlan;
    vlan.kind = AdapterKindSpec::VlanVirtual;
    const uint32_t devInst = machine.Inventory().Install(vlan);
    // Device instance 0 means that the installation failed.
    if (devInst == 0) return os::E_FAIL;
    StartWithDriverSettings(machine, devInst);
    return os::S_OK;
  }

 private:
  ~VlanConfigObject() { model_->ObjectDestroyed(); }

  static std::u16string GuidText(const os::GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    // 32 digits, four hyphens and two braces make 38 characters; the terminator is left out.
    return std::u16string(text, text + 38);
  }

  // Holding the model keeps its address from being reused, so the pointer comparison in
  // AddVlanAdapter cannot mistake a newer model for this one.
  std::shared_ptr<NetCfgModel> model_;
  os::ULONG references_ = 1;
  bool initialized_ = false;
};

}  // namespace

bool HasVlanConfigObject(Machine& machine) {
  const int setting = machine.GetScenario().xpVlanConfigObject;
  // A negative setting leaves the choice to the system version; 0 forces the class absent, and a
  // positive value forces it present.
  if (setting >= 0) return setting != 0;
  return machine.Os().getVersionExFails || machine.Os().versionMajor <= 5;
}

os::HRESULT CreateVlanConfigObject(Machine& machine, const os::IID& iid, void** object) {
  *object = nullptr;
  if (!HasVlanConfigObject(machine)) return os::REGDB_E_CLASSNOTREG;
  auto* created = new VlanConfigObject(machine.NetCfgShared());
  const os::HRESULT result = created->QueryInterface(iid, object);
  // Gives up the creator's reference. After a successful query the count goes from 2 to 1, the
  // caller's; after a failed one it reaches 0 and the object is deleted.
  created->Release();
  return result;
}

}  // namespace sim
