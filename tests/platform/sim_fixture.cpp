// The conformance fixture on the simulated machine: every test starts from an
// empty Windows 10 machine.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/conformance_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "channel/driver_contract.h"
#include "sim/machine.h"
#include "sim/scenario.h"
#include "sim/text.h"
#include "sim/tool_models.h"
#include "sim/windows_paths.h"

namespace conformance {

namespace {

constexpr char16_t kScratchPath[] = u"SOFTWARE\\LanoricConformance";
constexpr char16_t kScratch32BitPath[] = u"SOFTWARE\\WOW6432Node\\LanoricConformance";

// The helper program's model: it sleeps, reports and exits as its
// arguments say.
struct HelperRequest {
  uint32_t exitCode = 0;
  uint32_t sleepMs = 0;
  std::u16string report;
};

HelperRequest ParseHelper(const std::vector<std::u16string>& arguments) {
  HelperRequest request;
  for (size_t i = 1; i + 1 < arguments.size(); i += 2) {
    const std::string value = sim::Utf16ToUtf8(arguments[i + 1]);
    if (arguments[i] == u"exit") request.exitCode = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    if (arguments[i] == u"sleep") request.sleepMs = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    if (arguments[i] == u"report") request.report = arguments[i + 1];
  }
  return request;
}

sim::ToolModel HelperModel() {
  sim::ToolModel model;
  model.fileName = u"conformance_helper.exe";
  model.folder = HelperProgramFolder();
  model.start = [](sim::ToolRun& run) { return ParseHelper(run.arguments).sleepMs; };
  model.exit = [](sim::ToolRun& run) {
    HelperRequest request = ParseHelper(run.arguments);
    if (!request.report.empty()) {
      run.WriteFile(request.report, "cwd=" + sim::Utf16ToUtf8(run.currentDirectory) + "\nhidden=" +
                                        (run.Hidden() ? "1" : "0") + "\n");
    }
    return request.exitCode;
  };
  return model;
}

}  // namespace

std::u16string PrepareMachine() {
  sim::Machine& machine = sim::InstallMachine(sim::EmptyScenario());
  sim::RegisterTool(machine, HelperModel());
  return kScratchPath;
}

std::u16string HelperProgramFolder() { return sim::ProgramFolder(); }

std::u16string MakeScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lanoric-conformance-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return sim::WindowsPathOfReal(pattern);
}

void RemoveScratchDirectory(const std::u16string& path) {
  std::optional<std::string> real = sim::RealPathOfWindows(path);
  std::error_code ignored;
  if (real) std::filesystem::remove_all(*real, ignored);
}

void CleanUpMachine(const std::u16string& scratchPath) {
  sim::Registry& registry = sim::CurrentMachine().Registry();
  registry.DeleteKey(scratchPath);
  registry.DeleteKey(kScratch32BitPath);
}

// The pending read source: the protocol driver's device, bound to the one
// adapter of the machine; data arrive as frames received by that adapter.
bool OpenPendingReadSource(PendingReadSource* source) {
  sim::Scenario scenario = sim::EmptyScenario();
  sim::AdapterSpec adapter;
  adapter.chip = "rev-a";
  scenario.adapters.push_back(adapter);
  // The registry tests' scratch keys are not needed beside it: a fresh
  // machine with the adapter takes the place of the empty one.
  sim::Machine& machine = sim::InstallMachine(scenario);
  const std::u16string path = u"\\\\.\\" + machine.Drivers().protocolService;
  os::HANDLE handle = os::CreateFileW(path.c_str(), os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr,
                                      os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL | os::FILE_FLAG_OVERLAPPED,
                                      nullptr);
  if (handle == os::INVALID_HANDLE_VALUE) return false;
  std::u16string deviceName = u"\\DEVICE\\" + machine.GetScenario().adapters[0].guid;
  os::DWORD returned = 0;
  os::OVERLAPPED overlapped{};
  if (!os::DeviceIoControl(handle, driver_contract::kIoctlOpenAdapter, deviceName.data(),
                           static_cast<os::DWORD>(deviceName.size() * sizeof(char16_t)), nullptr, 0, &returned,
                           &overlapped)) {
    os::CloseHandle(handle);
    return false;
  }
  source->handle = handle;
  source->backend = nullptr;
  return true;
}

bool DeliverAfter(PendingReadSource& source, const std::vector<uint8_t>& bytes, uint32_t afterMs) {
  (void)source;
  sim::Machine& machine = sim::CurrentMachine();
  return machine.DeliverFrame(0, bytes, machine.Clock().NowMs() + afterMs) == 0;
}

void ClosePendingReadSource(PendingReadSource& source) {
  if (source.handle != os::INVALID_HANDLE_VALUE) os::CloseHandle(source.handle);
  source.handle = os::INVALID_HANDLE_VALUE;
}

std::u16string ScratchDirectory() {
  // One directory for the whole program: files on the simulated machine are
  // the host's own.
  static const std::string directory = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lanoric-conformance-XXXXXX";
    char* made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) + "/" : std::string("./");
  }();
  // The directory goes when the program ends (the tests remove their files).
  static const bool removeAtExit = [] {
    std::atexit([] { rmdir(directory.c_str()); });
    return true;
  }();
  (void)removeAtExit;
  return std::u16string(directory.begin(), directory.end());
}

}  // namespace conformance
