// COM start-up and the network-configuration object as far as every backend
// answers alike: Windows' CNetCfg, Wine's (which finds no components) and
// the simulated machine's. Each test balances its own COM start-up.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/conformance_fixture.h"
#include "platform/platform.h"

namespace {

// Checks COM start-up, creation of the network-configuration object, its interface identity and
// its write lock against results that hold on every backend. Tests start COM through Initialize,
// which counts the starts that succeeded, and TearDown pays back that count before the machine is
// cleaned up. Objects come from CreateNetCfg, which needs COM already started on the thread. A
// test gives back its interface pointers before it ends, because TearDown then shuts COM down
// under them.
class NetCfgConformance : public ::testing::Test {
 protected:
  void SetUp() override { scratch_ = conformance::PrepareMachine(); }
  void TearDown() override {
    while (initialized_ > 0) {
      os::CoUninitialize();
      --initialized_;
    }
    conformance::CleanUpMachine(scratch_);
  }

  os::HRESULT Initialize(os::DWORD model = os::COINIT_APARTMENTTHREADED) {
    os::HRESULT result = os::CoInitializeEx(nullptr, model);
    // S_FALSE, the answer on a thread already started, is not negative and owes a CoUninitialize
    // too; RPC_E_CHANGED_MODE is negative and owes none.
    if (result >= 0) ++initialized_;
    return result;
  }

  // Hands the caller one reference to release. A failed creation is recorded but does not stop the
  // test, so callers assert the pointer before using it.
  static os::INetCfg* CreateNetCfg() {
    void* object = nullptr;
    os::HRESULT result =
        os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object);
    EXPECT_EQ(result, os::S_OK);
    return static_cast<os::INetCfg*>(object);
  }

  std::u16string scratch_;
  int initialized_ = 0;
};

TEST_F(NetCfgConformance, ComStartsOncePerThreadAndKeepsItsModel) {
  EXPECT_EQ(Initialize(), os::S_OK);
  EXPECT_EQ(Initialize(), os::S_FALSE) << "already started on this thread";
  EXPECT_EQ(Initialize(os::COINIT_MULTITHREADED), os::RPC_E_CHANGED_MODE);
  EXPECT_EQ(os::CoInitialize(nullptr), os::S_FALSE) << "CoInitialize is the apartment model";
  // The direct CoInitialize call bypassed the counting helper, so its start is added by hand: S_OK
  // and two S_FALSE answers make three to undo.
  ++initialized_;
}

TEST_F(NetCfgConformance, CreationNeedsComAndAKnownClass) {
  // A non-null start value proves that the failing call itself cleared the pointer.
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object),
            os::CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);

  ASSERT_EQ(Initialize(), os::S_OK);
  // An interface id is no class.
  object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(os::CoCreateInstance(os::IID_INetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, &object),
            os::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(os::CoCreateInstance(os::CLSID_CNetCfg, nullptr, os::CLSCTX_INPROC_SERVER, os::IID_INetCfg, nullptr),
            os::E_POINTER);
}

TEST_F(NetCfgConformance, TheObjectAnswersItsInterfacesAndNoOthers) {
  ASSERT_EQ(Initialize(), os::S_OK);
  os::INetCfg* netCfg = CreateNetCfg();
  ASSERT_NE(netCfg, nullptr);

  os::INetCfgLock* lock = nullptr;
  ASSERT_EQ(netCfg->QueryInterface(os::IID_INetCfgLock, reinterpret_cast<void**>(&lock)), os::S_OK);
  ASSERT_NE(lock, nullptr);
  // Both interfaces lead to one identity.
  os::IUnknown* fromNetCfg = nullptr;
  os::IUnknown* fromLock = nullptr;
  ASSERT_EQ(netCfg->QueryInterface(os::IID_IUnknown, reinterpret_cast<void**>(&fromNetCfg)), os::S_OK);
  ASSERT_EQ(lock->QueryInterface(os::IID_IUnknown, reinterpret_cast<void**>(&fromLock)), os::S_OK);
  EXPECT_EQ(fromNetCfg, fromLock);
  os::INetCfg* back = nullptr;
  ASSERT_EQ(lock->QueryInterface(os::IID_INetCfg, reinterpret_cast<void**>(&back)), os::S_OK);
  EXPECT_EQ(back, netCfg);

  // (Wine leaves the out pointer as it was; Windows empties it.)
  void* other = nullptr;
  EXPECT_EQ(netCfg->QueryInterface(os::IID_INetCfgComponent, &other), os::E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(netCfg->QueryInterface(os::CLSID_CNetCfg, &other), os::E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  // Four successful queries and the creation each gave one reference, hence five releases.
  back->Release();
  fromLock->Release();
  fromNetCfg->Release();
  lock->Release();
  netCfg->Release();
}

TEST_F(NetCfgConformance, LockThenInitializeThenUndoBoth) {
  ASSERT_EQ(Initialize(), os::S_OK);
  os::INetCfg* netCfg = CreateNetCfg();
  ASSERT_NE(netCfg, nullptr);
  os::INetCfgLock* lock = nullptr;
  ASSERT_EQ(netCfg->QueryInterface(os::IID_INetCfgLock, reinterpret_cast<void**>(&lock)), os::S_OK);

  os::WCHAR* holder = nullptr;
  // The lock is taken before Initialize and given back after Uninitialize, so the object is
  // initialized only while the lock is held. The wait for it is at most 15000 ms.
  EXPECT_EQ(lock->AcquireWriteLock(15000, u"Lanoric conformance", &holder), os::S_OK);
  EXPECT_EQ(holder, nullptr) << "no holder is named when the lock was granted";
  // A holder's name would be allocated by the callee and owned by the caller.
  if (holder != nullptr) os::CoTaskMemFree(holder);
  EXPECT_EQ(netCfg->Initialize(nullptr), os::S_OK);
  EXPECT_EQ(netCfg->Uninitialize(), os::S_OK);
  EXPECT_EQ(lock->ReleaseWriteLock(), os::S_OK);

  lock->Release();
  netCfg->Release();
}

}  // namespace
