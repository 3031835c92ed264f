// The files the bind tool writes for the binding checks: its list of
// binding paths (pt.txt) and its answers to the checks (bsts.txt), in any
// bytes; and the lists the checks turn them into.
//
// Input:
//   byte 0      the check: bits 0-1 0 = the current adapter's (Chkbind_Ptl),
//               1 = a team's (ChkbindTeaming_Ptl with the first two
//               adapters' ids), 2 = the vendor's adapters (KwnChkbind_Ptl),
//               3 = the current adapter's, then disable (Unbind_Ptl)
//   byte 1      the answers to the checks, one bit each in turn: 1 = "Binded"
//               (the 8th check and later take bit 7)
//   byte 2      bit 0: the answer file gets bytes 3.. of the input instead
//   then        pt.txt's bytes (the rest of the input)
//
// Checked: the result is 0 or 1; every check the library started is one
// command line of exactly the "/cb" form with a protocol and a path taken
// from one line of pt.txt that could not split or reshape it; the disable
// and enable lists hold only well-formed lines; nothing stays open.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "fuzz/fuzz_support.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "sim/tool_models.h"
#include "util/process_state.h"

namespace {

constexpr const char* kWorkFiles[] = {"pt.txt",        "bsts.txt",    "ubndis.txt", "bndis.txt",
                                      "chkbndisf.txt", "newubnd.txt", "newbind.txt"};

const std::string& WorkDirectory() {
  static const std::string path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("lanoric-fuzz-bind-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
  }();
  return path;
}

std::string ReadAll(const char* name) {
  std::ifstream file(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool Safe(const std::u16string& text) {
  if (text.empty()) return false;
  for (char16_t unit : text) {
    if (unit <= 0x20 || unit >= 0x7F || unit == u'"') return false;
  }
  return true;
}

// Every line of a list: PROTOCOL, one blank, PATH, CR CR LF.
void CheckList(const char* name) {
  const std::string list = ReadAll(name);
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find("\r\r\n", at);
    FUZZ_CHECK(end != std::string::npos, std::string(name) + ": a line without its CR CR LF");
    const std::string line = list.substr(at, end - at);
    const size_t blank = line.find(' ');
    FUZZ_CHECK(blank != std::string::npos && blank > 0 && line.find(' ', blank + 1) == std::string::npos,
               std::string(name) + ": a line that is not PROTOCOL PATH");
    for (char c : line) {
      FUZZ_CHECK(c == ' ' || (static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F && c != '"'),
                 std::string(name) + ": a character the tool's list does not take");
    }
    at = end + 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t variant = in.U8() & 3;
  const uint8_t answers = in.U8();
  const bool rawAnswer = (in.U8() & 1) != 0;
  const std::vector<uint8_t> rest = in.Rest();
  const std::string pathList(rest.begin(), rest.end());

  fuzz::ReusedMachine& reused = fuzz::BuiltInMachine();
  sim::Machine& machine = reused.Begin();
  char previous[4096];
  FUZZ_CHECK(::getcwd(previous, sizeof previous) != nullptr && ::chdir(WorkDirectory().c_str()) == 0,
             "the work directory");
  for (const char* name : kWorkFiles) std::remove(name);

  // The tool: the input's list, and its answers in turn.
  auto checks = std::make_shared<int>(0);
  sim::ToolModel tool;
  tool.fileName = u"kwnbind.exe";
  tool.runMs = 1;
  tool.exit = [pathList, answers, rawAnswer, checks](sim::ToolRun& run) -> uint32_t {
    const auto& a = run.arguments;
    if (a.size() > 1 && a[1] == u"/sb") run.WriteFile(u"pt.txt", pathList);
    if (a.size() > 7 && a[1] == u"/cb") {
      const int bit = *checks < 7 ? *checks : 7;
      ++*checks;
      run.WriteFile(a[7], rawAnswer ? pathList : ((answers >> bit) & 1) != 0 ? "Binded\r\n" : "Unbinded\r\n");
    }
    return 0;
  };
  sim::RegisterTool(machine, std::move(tool));
  const size_t started = sim::Processes(machine).Started().size();

  // The current adapter, as a selection leaves it.
  lanoric::AdapterTable& table = lanoric::State().adapterTable;
  const std::u16string name = u"\\DEVICE\\" + machine.GetScenario().adapters[0].guid + u"\n";
  std::copy(name.begin(), name.end(), table.deviceNames[0]);
  table.totalCount = 1;
  table.currentIndex = 0;
  static const std::u16string kIds = sim::DefaultScenario().adapters[0].guid + u'\0' +
                                     sim::DefaultScenario().adapters[1].guid + u'\0' + u'\0';
  int result = 0;
  switch (variant) {
    case 0:
      result = Chkbind_Ptl();
      break;
    case 1:
      result = ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(kIds.c_str()));
      break;
    case 2:
      result = KwnChkbind_Ptl();
      break;
    default:
      result = Unbind_Ptl();
      break;
  }
  FUZZ_CHECK(result == 0 || result == 1, "a check answers 0 or 1");

  const auto& processes = sim::Processes(machine).Started();
  for (size_t i = started; i < processes.size(); ++i) {
    const std::u16string& line = processes[i]->run.commandLine;
    FUZZ_CHECK(line.find(u'"') == std::u16string::npos, "a quote reached a command line");
    if (line.rfind(u"kwnbind.exe /cb ", 0) != 0) continue;
    const std::vector<std::u16string> args = sim::SplitCommandLine(line);
    FUZZ_CHECK(args.size() == 8 && args[2] == u"/b" && args[4] == u"/b2" && args[6] == u"/b3" && args[7] == u"bsts.txt",
               "a check's command line of another form");
    FUZZ_CHECK(Safe(args[3]) && Safe(args[5]), "a protocol or path that could reshape the command line");
    FUZZ_CHECK(pathList.find(sim::Utf16ToUtf8(args[5]) + ",") != std::string::npos,
               "a checked path that is no field of the tool's list");
    FUZZ_CHECK(sim::Utf16ToUtf8(args[5]).rfind(sim::Utf16ToUtf8(args[3]), 0) != std::string::npos ||
                   args[5].find_first_not_of(u"->") == args[5].find(args[3]),
               "a protocol that is not the start of its path");
  }
  CheckList("newubnd.txt");
  CheckList("newbind.txt");

  FUZZ_CHECK(::chdir(previous) == 0, "the previous directory");
  reused.End();
  return 0;
}
