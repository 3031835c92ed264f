// The service control manager of the simulated machine.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace {

// Stored as the last error before a call that should fail, so that the code read afterwards must
// have been set by that call.
constexpr os::DWORD kSentinelError = 0xdeadbeef;
constexpr os::DWORD kServiceDelete = 0x00010000;

// Installs a machine whose protocol driver, the service KwNdPt640, is present but stopped, and
// opens the service manager on it. Tests drive the service through os:: handles and compare with
// the model behind machine_. TearDown expects no open handle, so a test has to close its own.
class ServiceManager : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Scenario scenario = sim::EmptyScenario();
    // Without this line the tests would not begin with a stopped service they can open and start.
    scenario.protocolDriver = sim::DriverState::Stopped;
    machine_ = &sim::InstallMachine(scenario);
    manager_ = os::OpenSCManagerW(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    os::CloseServiceHandle(manager_);
    EXPECT_EQ(machine_->OpenHandleCount(), 0u);
  }

  // The handle needs SERVICE_QUERY_STATUS. If the query fails, the expectation is recorded and the
  // test goes on with the state left at 0.
  os::DWORD StateOf(os::SC_HANDLE service) {
    os::SERVICE_STATUS status{};
    EXPECT_TRUE(os::QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwServiceType, os::SERVICE_KERNEL_DRIVER);
    return status.dwCurrentState;
  }

  sim::Machine* machine_ = nullptr;
  os::SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceManager, AMissingServiceDoesNotExist) {
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::OpenServiceW(manager_, u"KwNdPt630", os::SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SERVICE_DOES_NOT_EXIST);
  os::SetLastError(kSentinelError);
  // The service name exists here, so the failure can only come from the manager handle.
  EXPECT_EQ(os::OpenServiceW(reinterpret_cast<os::SC_HANDLE>(uintptr_t{0x99}), u"KwNdPt640", os::SERVICE_ALL_ACCESS),
            nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

TEST_F(ServiceManager, StartRunsAStoppedServiceOnce) {
  // Lower case on purpose: the lookup ignores case, while the trace below shows the name as
  // stored.
  os::SC_HANDLE service = os::OpenServiceW(manager_, u"kwndpt640", os::SERVICE_QUERY_STATUS | os::SERVICE_START);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(StateOf(service), os::SERVICE_STOPPED);
  ASSERT_TRUE(os::StartServiceW(service, 0, nullptr));
  EXPECT_EQ(StateOf(service), os::SERVICE_RUNNING);
  // The handle and the model must agree: the start sets the same flag that other tests read or set
  // directly.
  EXPECT_TRUE(machine_->FindService(u"KwNdPt640")->running);
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::StartServiceW(service, 0, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_SERVICE_ALREADY_RUNNING);

  auto starts = machine_->Trace().OfKind("service_start");
  // The refused second start is traced as well, with result 0 and its error code.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].text, "KwNdPt640");
  EXPECT_EQ(starts[0].result, 1u);
  EXPECT_EQ(starts[1].result, 0u);
  EXPECT_EQ(starts[1].lastError, os::ERROR_SERVICE_ALREADY_RUNNING);
  // Its device is there now.
  os::HANDLE device = os::CreateFileW(u"\\\\.\\KwNdPt640", os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr,
                                      os::OPEN_EXISTING, 0, nullptr);
  // The device can be opened because the driver runs. StoppingTheProtocolDriverRemovesItsDevice
  // checks the other direction.
  EXPECT_NE(device, os::INVALID_HANDLE_VALUE);
  os::CloseHandle(device);
  EXPECT_TRUE(os::CloseServiceHandle(service));
}

TEST_F(ServiceManager, AServiceThatCannotStartStaysStopped) {
  // Makes the model refuse the start with this code, which StartServiceW must pass on as the last
  // error.
  machine_->FindService(u"KwNdPt640")->startError = os::ERROR_SERVICE_DISABLED;
  os::SC_HANDLE service = os::OpenServiceW(manager_, u"KwNdPt640", os::SERVICE_QUERY_STATUS | os::SERVICE_START);
  ASSERT_NE(service, nullptr);
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::StartServiceW(service, 0, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_SERVICE_DISABLED);
  // A failed start must not leave the service half started.
  EXPECT_EQ(StateOf(service), os::SERVICE_STOPPED);
  os::CloseServiceHandle(service);
}

TEST_F(ServiceManager, HandlesGrantOnlyTheRightsAskedFor) {
  os::SC_HANDLE queryOnly = os::OpenServiceW(manager_, u"KwNdPt640", os::SERVICE_QUERY_STATUS);
  ASSERT_NE(queryOnly, nullptr);
  os::SetLastError(kSentinelError);
  EXPECT_FALSE(os::StartServiceW(queryOnly, 0, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  // Looks at the model, because a refusal that still started the driver would not show in the
  // return value.
  EXPECT_FALSE(machine_->FindService(u"KwNdPt640")->running);
  os::SC_HANDLE startOnly = os::OpenServiceW(manager_, u"KwNdPt640", os::SERVICE_START);
  os::SERVICE_STATUS status{};
  os::SetLastError(kSentinelError);
  // The rights do not include one another: a handle opened for starting cannot query, just as the
  // one above cannot start.
  EXPECT_FALSE(os::QueryServiceStatus(startOnly, &status));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  os::CloseServiceHandle(queryOnly);
  os::CloseServiceHandle(startOnly);
}

// Follows one service through its whole life on a single handle, so the order of the steps
// matters: stopping is tried before and after the start, and the handle is used once more after
// the deletion.
TEST_F(ServiceManager, CreateStopAndDeleteAService) {
  os::SC_HANDLE service = os::CreateServiceW(manager_, u"KWTEAMPT640", u"Norvane Teaming", os::SERVICE_ALL_ACCESS,
                                             os::SERVICE_KERNEL_DRIVER, os::SERVICE_DEMAND_START,
                                             os::SERVICE_ERROR_NORMAL, u"System32\\Drivers\\KwTeamPt640.sys");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(StateOf(service), os::SERVICE_STOPPED);
  // Creating a service also writes its key below Services, where the image path is stored as a
  // string.
  const sim::Registry::Value* image =
      machine_->Registry().GetValue(u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640", u"ImagePath");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->type, os::REG_SZ);
  os::SetLastError(kSentinelError);
  // Differs from the existing name in letter case alone, and is refused as a duplicate.
  EXPECT_EQ(os::CreateServiceW(manager_, u"kwteampt640", nullptr, os::SERVICE_ALL_ACCESS, os::SERVICE_KERNEL_DRIVER,
                               os::SERVICE_DEMAND_START, os::SERVICE_ERROR_NORMAL, u"x.sys"),
            nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SERVICE_EXISTS);

  os::SERVICE_STATUS status{};
  os::SetLastError(kSentinelError);
  // A service that was never started cannot be stopped; the same call succeeds after the start
  // below.
  EXPECT_FALSE(os::ControlService(service, os::SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(os::GetLastError(), 1062u);  // ERROR_SERVICE_NOT_ACTIVE
  ASSERT_TRUE(os::StartServiceW(service, 0, nullptr));
  ASSERT_TRUE(os::ControlService(service, os::SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, os::SERVICE_STOPPED);

  ASSERT_TRUE(os::DeleteService(service));
  // The service and its registry key are gone at once, although a handle is still open.
  EXPECT_EQ(machine_->FindService(u"KWTEAMPT640"), nullptr);
  EXPECT_EQ(machine_->Registry().Find(u"SYSTEM\\CurrentControlSet\\Services\\KWTEAMPT640"), nullptr);
  os::SetLastError(kSentinelError);
  // The open handle reports the pending deletion, while opening by name further down finds no
  // service at all. The two cases have different error codes.
  EXPECT_FALSE(os::QueryServiceStatus(service, &status));
  EXPECT_EQ(os::GetLastError(), 1072u);  // ERROR_SERVICE_MARKED_FOR_DELETE
  EXPECT_TRUE(os::CloseServiceHandle(service));
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::OpenServiceW(manager_, u"KWTEAMPT640", kServiceDelete), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManager, StoppingTheProtocolDriverRemovesItsDevice) {
  // Sets the state directly in the model, so this test does not depend on StartServiceW.
  machine_->FindService(u"KwNdPt640")->running = true;
  os::SC_HANDLE service = os::OpenServiceW(manager_, u"KwNdPt640", os::SERVICE_ALL_ACCESS);
  os::SERVICE_STATUS status{};
  ASSERT_TRUE(os::ControlService(service, os::SERVICE_CONTROL_STOP, &status));
  os::SetLastError(kSentinelError);
  // The device goes away with the driver, so the open fails as for a missing file.
  EXPECT_EQ(os::CreateFileW(u"\\\\.\\KwNdPt640", os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr, os::OPEN_EXISTING, 0,
                            nullptr),
            os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  os::CloseServiceHandle(service);
}

// Does without the fixture because opening the manager is itself the subject here.
TEST(ServiceManagerOpen, OnlyTheLocalActiveDatabase) {
  sim::InstallMachine(sim::EmptyScenario());
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::OpenSCManagerW(u"\\\\FACTORY-PC", nullptr, os::SC_MANAGER_ALL_ACCESS), nullptr);
  // Checks that some error was set, without fixing which one.
  EXPECT_NE(os::GetLastError(), kSentinelError);
  os::SetLastError(kSentinelError);
  EXPECT_EQ(os::OpenSCManagerW(nullptr, u"ServicesFailed", os::SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_NE(os::GetLastError(), kSentinelError);
  // An empty machine name and the spelled-out database name are accepted like the two null
  // pointers in the fixture.
  os::SC_HANDLE manager = os::OpenSCManagerW(u"", u"ServicesActive", os::SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(os::CloseServiceHandle(manager));
  os::SetLastError(kSentinelError);
  // The first close ended the handle, so a second one is reported as an error.
  EXPECT_FALSE(os::CloseServiceHandle(manager));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

}  // namespace
