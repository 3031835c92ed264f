// The conformance fixture on the simulated machine: every test starts from an
// empty Windows 10 machine.
#include "platform/conformance_fixture.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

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

}  // namespace conformance
