// The scenario format's newer sections and keys: tools, faults, adapter
// numbers in headers, key-only registry lines, the installer's keys; their
// error messages; the operation names faults may use; and the document
// against the parser's key tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/operation_names.h"
#include "platform/platform.h"
#include "sim/scenario.h"

namespace {

// This source lies two directories below the root, hence the two steps up. __FILE__ is the path
// the compiler was given; if that was relative, the tests find the sources only when run from the
// matching working directory.
const std::filesystem::path kSourceRoot = std::filesystem::path(__FILE__).parent_path() / "../..";

// A file that cannot be opened gives an empty string, not an error. Callers therefore have to
// assert that they found something, or their loops would pass without checking anything.
std::string ReadSource(const std::filesystem::path& relative) {
  std::ifstream file(kSourceRoot / relative);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a failed
// parse the test goes on with whatever the scenario holds, so callers assert sizes before they
// index.
sim::Scenario ParseOrFail(const std::string& text) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
  return scenario;
}

TEST(ScenarioTools, EveryKeyFillsTheToolsFacts) {
  sim::Scenario scenario = ParseOrFail(
      "[tool kwnbind.exe]\n"
      "present = no\n"
      "directory = C:\\Program Files\\Norvane\n"
      "run_ms = 2500\n"
      "hangs = yes\n"
      "force_exit = yes\n"
      "exit_code = 0x80004005\n"
      "[tool PING.EXE]\n");
  ASSERT_EQ(scenario.tools.size(), 2u);
  // The whole struct is compared, so a field that the parser fills by mistake fails the test as
  // well as one it misses.
  sim::ToolSpec bind;
  bind.name = "kwnbind.exe";
  bind.present = false;
  bind.directory = u"C:\\Program Files\\Norvane";
  bind.runMs = 2500;
  bind.hangs = true;
  bind.forceExit = true;
  // The value lies above the signed 32-bit range, so the exit code has to be parsed and kept as
  // unsigned.
  bind.exitCode = 0x80004005u;
  EXPECT_EQ(scenario.tools[0], bind);
  // A section with no keys must equal a default ToolSpec apart from its name.
  sim::ToolSpec ping;
  ping.name = "PING.EXE";  // as written
  EXPECT_EQ(scenario.tools[1], ping);
}

TEST(ScenarioFaults, EachKindOfFaultBecomesItsSpec) {
  struct Case {
    const char* section;
    sim::FaultSpec expected;
  };
  // Builds the expected spec of an operation fault. The target and the driver fields stay at their
  // defaults, so the comparison also proves that the parser left them alone.
  auto operation = [](const char* name, uint32_t call, bool andLater, uint32_t error) {
    sim::FaultSpec spec;
    spec.operation = name;
    spec.call = call;
    spec.andLater = andLater;
    spec.error = error;
    return spec;
  };
  // Builds the expected spec of a driver request fault. A code or oid of 0 stands for a key the
  // section did not give, as in the row that names just an oid.
  auto driver = [](uint32_t code, uint32_t oid, uint32_t call, bool andLater, uint32_t error, uint32_t offset,
                   std::vector<uint8_t> bytes) {
    sim::FaultSpec spec;
    spec.target = sim::FaultSpec::Target::DriverRequest;
    spec.code = code;
    spec.oid = oid;
    spec.call = call;
    spec.andLater = andLater;
    spec.error = error;
    spec.corruptOffset = offset;
    spec.corruptBytes = std::move(bytes);
    return spec;
  };
  // With neither call nor from_call the fault hits call 1 alone. Both keys fill the same call
  // field and differ in andLater: from_call = 2 becomes call 2 with andLater set, while call = 3
  // leaves it false.
  const Case cases[] = {
      {"operation = CreateFileW\nerror = 32\n", operation("CreateFileW", 1, false, 32)},
      {"operation = RegOpenKeyExW\ncall = 3\nerror = 5\n", operation("RegOpenKeyExW", 3, false, 5)},
      {"operation = DeviceIoControl\nfrom_call = 2\nerror = 0x1F\n", operation("DeviceIoControl", 2, true, 31)},
      {"ioctl = 0x12C804\noid = 0x01010102\nerror = 50\n", driver(0x12C804, 0x01010102, 1, false, 50, 0, {})},
      {"oid = 0x00010202\nfrom_call = 4\nerror = 31\n", driver(0, 0x00010202, 4, true, 31, 0, {})},
      {"ioctl = 0x12C804\ncall = 2\ncorrupt_offset = 8\ncorrupt_bytes = de ad\n",
       driver(0x12C804, 0, 2, false, 0, 8, {0xDE, 0xAD})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    sim::Scenario scenario = ParseOrFail(std::string("[fault]\n") + c.section);
    ASSERT_EQ(scenario.faults.size(), 1u);
    EXPECT_EQ(scenario.faults[0], c.expected);
    EXPECT_TRUE(scenario.tools.empty());
  }
}

TEST(ScenarioFaults, FaultsKeepTheirFileOrder) {
  // The adapter section between the two faults shows that other sections do not disturb the order.
  sim::Scenario scenario = ParseOrFail(
      "[fault]\noperation = CloseHandle\nerror = 6\n"
      "[adapter]\nchip = rev-a\n"
      "[fault]\noperation = CreateFileW\nerror = 2\n");
  ASSERT_EQ(scenario.faults.size(), 2u);
  EXPECT_EQ(scenario.faults[0].operation, "CloseHandle");
  EXPECT_EQ(scenario.faults[1].operation, "CreateFileW");
}

TEST(ScenarioFaults, AToolFaultRefinesTheToolsSectionOrAddsOne) {
  sim::Scenario scenario = ParseOrFail(
      "[fault]\ntool = kwnbind.exe\nexit_code = 3\n"
      "[tool KwnBind.exe]\nrun_ms = 40\n"
      "[fault]\ntool = ping.exe\nhang = yes\n");
  // Tool faults are folded into the tools list, so nothing remains in faults, unlike operation and
  // driver faults.
  EXPECT_TRUE(scenario.faults.empty());
  ASSERT_EQ(scenario.tools.size(), 2u);
  // The section names the tool; the fault (wherever it stands) makes it fail.
  EXPECT_EQ(scenario.tools[0].name, "KwnBind.exe");
  // The fault stands before the section and spells the name kwnbind.exe, yet both end in one
  // entry: names match without regard to case, and the section's own keys survive the merge.
  EXPECT_EQ(scenario.tools[0].runMs, 40u);
  // One exit_code key in a fault sets two fields, forceExit and exitCode; hang = yes sets hangs
  // instead.
  EXPECT_TRUE(scenario.tools[0].forceExit);
  EXPECT_EQ(scenario.tools[0].exitCode, 3u);
  EXPECT_FALSE(scenario.tools[0].hangs);
  // No section names this tool, so the fault adds an entry of its own, with the remaining fields
  // at their defaults.
  EXPECT_EQ(scenario.tools[1].name, "ping.exe");
  EXPECT_TRUE(scenario.tools[1].hangs);
  EXPECT_FALSE(scenario.tools[1].forceExit);
  EXPECT_TRUE(scenario.tools[1].present);
}

TEST(ScenarioParse, AnAdapterHeaderMayCarryItsNumber) {
  // The number in a header is optional and may be mixed with plain headers; the third adapter
  // simply takes the next place.
  sim::Scenario scenario =
      ParseOrFail("[adapter 0]\nchip = rev-a\n[adapter 1]\nchip = rev-b\n[adapter]\nchip = rev-c\n");
  ASSERT_EQ(scenario.adapters.size(), 3u);
  EXPECT_EQ(scenario.adapters[1].chip, "rev-b");
}

TEST(ScenarioParse, APathAloneCreatesAKeyWithoutAValue) {
  // The installer's keys are left out so that the registry holds just the entry under test.
  sim::Scenario scenario = ParseOrFail(
      "[machine]\ninstaller_keys = no\n"
      "[registry]\nHKLM\\SOFTWARE\\WOW6432Node\\Acme\\Empty\n");
  ASSERT_EQ(scenario.registry.size(), 1u);
  // The HKLM prefix is not part of the stored path.
  EXPECT_EQ(scenario.registry[0].path, u"SOFTWARE\\WOW6432Node\\Acme\\Empty");
  EXPECT_TRUE(scenario.registry[0].keyOnly);
  EXPECT_TRUE(scenario.registry[0].data.empty());
}

TEST(ScenarioParse, TheInstallersKeysAreInUnlessTheMachineLeavesThemOut) {
  const std::vector<sim::RegistryEntry> installer = sim::InstallerRegistryEntries();
  ASSERT_FALSE(installer.empty());
  EXPECT_EQ(installer[0].path, u"SOFTWARE\\WOW6432Node\\Norvane");
  EXPECT_TRUE(installer[0].keyOnly);
  // A scenario that never mentions installer_keys gets the same list, in the same order, as one
  // that says yes.
  EXPECT_EQ(ParseOrFail("[adapter]\nchip = rev-a\n").registry, installer);
  EXPECT_EQ(ParseOrFail("[machine]\ninstaller_keys = yes\n").registry, installer);
  EXPECT_TRUE(ParseOrFail("[machine]\ninstaller_keys = no\n").registry.empty());
  // The built-in default has them, the empty machine has nothing.
  const std::vector<sim::RegistryEntry> builtIn = sim::DefaultScenario().registry;
  // The form with four iterators also compares the lengths, so an extra entry on either side
  // fails.
  EXPECT_TRUE(std::equal(installer.begin(), installer.end(), builtIn.begin(), builtIn.end()));
  EXPECT_TRUE(sim::EmptyScenario().registry.empty());
}

TEST(ScenarioParse, NewSectionsAndKeysRefuseBadInputWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[tool]\n", "line 1: [tool] needs a name: [tool NAME]"},
      {"[tool a\\b.exe]\n", "line 1: a tool is named by its file name, such as kwnbind.exe"},
      {"[tool x.exe]\n[tool X.EXE]\n", "line 2: [tool X.EXE] appears twice"},
      {"[machine x]\n", "line 1: [machine] takes no name"},
      {"[fault 1]\n", "line 1: [fault] takes no name"},
      {"[tool x.exe]\nhangs = often\n", "line 2: expected yes or no for hangs"},
      {"[tool x.exe]\nrun_ms = -1\n", "line 2: bad number \"-1\" for run_ms"},
      {"[tool x.exe]\nerror = 5\n", "line 2: unknown key \"error\""},
      {"[adapter 1]\nchip = rev-a\n", "line 1: [adapter 1] is adapter 0 (adapters are numbered in order from 0)"},
      {"[adapter x]\nchip = rev-a\n", "line 1: [adapter x] is adapter 0 (adapters are numbered in order from 0)"},
      {"[machine]\ninstaller_keys = maybe\n", "line 2: expected yes or no for installer_keys"},
      {"[fault]\noperation = CreateFileX\nerror = 5\n", "line 2: unknown operation CreateFileX"},
      {"[fault]\noperation = createfilew\nerror = 5\n", "line 2: unknown operation createfilew"},
      {"[fault]\noperation = Sleep\nerror = 5\n", "line 2: operation Sleep cannot fail"},
      {"[fault]\nerror = 5\n", "line 1: a fault names one operation, one driver request (ioctl, oid) or one tool"},
      {"[fault]\noperation = CreateFileW\ntool = ping.exe\nerror = 5\n",
       "line 1: a fault names one operation, one driver request (ioctl, oid) or one tool"},
      {"[fault]\noperation = CreateFileW\n", "line 1: an operation fault needs error"},
      {"[fault]\noperation = CreateFileW\nerror = 0\n", "line 3: error is a Win32 error number above 0"},
      {"[fault]\noperation = CreateFileW\nerror = 5\ncall = 0\n", "line 4: call is a call number counted from 1"},
      {"[fault]\noperation = CreateFileW\nerror = 5\nfrom_call = 2147483648\n",
       "line 4: from_call is a call number counted from 1"},
      {"[fault]\noperation = CreateFileW\nerror = 5\ncall = 1\nfrom_call = 2\n",
       "line 5: call and from_call exclude each other"},
      {"[fault]\noperation = CreateFileW\nerror = 5\ncorrupt_bytes = 00\n",
       "line 4: \"corrupt_bytes\" does not apply to an operation fault"},
      {"[fault]\nioctl = 0x12C804\n", "line 1: a driver fault needs error or corrupt_bytes"},
      {"[fault]\nioctl = 0x12C804\nerror = 5\ncorrupt_bytes = 00\n",
       "line 4: error and corrupt_bytes exclude each other"},
      {"[fault]\nioctl = 0x12C804\ncorrupt_offset = 2\nerror = 5\n", "line 3: corrupt_offset needs corrupt_bytes"},
      {"[fault]\nioctl = 0x12C804\ncorrupt_bytes = 0g\n", "line 3: corrupt_bytes is hexadecimal bytes such as ff 00"},
      {"[fault]\nioctl = 0x12C804\ncorrupt_bytes =\n", "line 3: corrupt_bytes is hexadecimal bytes such as ff 00"},
      {"[fault]\nioctl = twelve\nerror = 5\n", "line 2: bad number \"twelve\" for ioctl"},
      {"[fault]\noid = 0x1\nerror = 5\nhang = yes\n", "line 4: \"hang\" does not apply to a driver fault"},
      {"[fault]\ntool = ping.exe\n", "line 1: a tool fault needs hang = yes or exit_code"},
      {"[fault]\ntool = ping.exe\nhang = no\n", "line 1: a tool fault needs hang = yes or exit_code"},
      {"[fault]\ntool = ping.exe\nhang = yes\nexit_code = 1\n", "line 4: hang and exit_code exclude each other"},
      {"[fault]\ntool = ping.exe\nexit_code = 1\nerror = 5\n", "line 4: \"error\" does not apply to a tool fault"},
      {"[fault]\ntool = C:\\ping.exe\nhang = yes\n", "line 2: a tool is named by its file name, such as kwnbind.exe"},
      {"[fault]\ntool = ping.exe\nexit_code = x\n", "line 3: bad number \"x\" for exit_code"},
      {"[registry]\nHKLM\\\n", "line 2: a registry entry needs a key path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim::Scenario scenario;
    // A marker to show that a failed parse leaves the caller's scenario as it was, even when the
    // error comes after several good lines.
    scenario.name = "untouched";
    std::string error;
    EXPECT_FALSE(sim::ParseScenario(c.text, &scenario, &error));
    // The full message is compared, so changing a wording or a line number in the parser means
    // changing this table too.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(scenario.name, "untouched");
  }
}

// ------------------------------------------------------ operation names

std::vector<std::string> Matches(const std::string& text, const std::regex& pattern) {
  // Collects the first capture group of each match, in text order and with duplicates kept. The
  // pattern therefore needs at least one group. The iterator refers to text and pattern without
  // copying them, so both must outlive the loop; the results are copies.
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

TEST(OperationNames, EverySystemCallOfTheWin32BackendIsAKnownOperation) {
  const std::string table = ReadSource("src/platform/win32/system_call_table.h");
  // A row is X(Name) at the start of a line, with one plain word as its argument. The macro's own
  // #define line does not match, since X does not come first there.
  const std::vector<std::string> calls = Matches(table, std::regex(R"(\n\s*X\((\w+)\))"));
  // Guards against a pass on nothing: were the header moved or its row style changed, the list
  // would be empty and the loop below would check no call at all.
  ASSERT_GT(calls.size(), 40u) << "the call table's rows were not found";
  for (const std::string& call : calls) EXPECT_NE(os::FindOperation(call), nullptr) << call;
}

TEST(OperationNames, EveryOperationTheSimulatedHostFaultsIsKnownAndCanFail) {
  // A set, because the host may check the same operation in several places.
  std::set<std::string> faulted;
  // The iterator does not descend into subdirectories, so fault checks are looked for just in the
  // .cpp files directly under sim.
  for (const auto& entry : std::filesystem::directory_iterator(kSourceRoot / "sim")) {
    if (entry.path().extension() != ".cpp") continue;
    // The entry's path already starts with kSourceRoot. ReadSource would put the root in front
    // again, which breaks when the root is relative.
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    // The backslashes before the quotes are needed: a bare quote after the group's closing
    // parenthesis would end the raw string. The regex reads them as plain quotes. Only names
    // written as literals in the call are found.
    for (const std::string& name : Matches(text.str(), std::regex(R"(InjectedFault\(\"(\w+)\"\))"))) {
      faulted.insert(name);
    }
  }
  ASSERT_GT(faulted.size(), 20u) << "the host's fault checks were not found";
  for (const std::string& name : faulted) {
    SCOPED_TRACE(name);
    const os::OperationName* operation = os::FindOperation(name);
    // Stops here on an unknown name, because the next check dereferences the pointer.
    ASSERT_NE(operation, nullptr);
    EXPECT_TRUE(operation->canFail);
  }
}

TEST(OperationNames, EachNameIsListedOnceAndEveryFailingOneCanBeNamedInAScenario) {
  std::set<std::string_view> seen;
  for (const os::OperationName& operation : os::kOperations) {
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // entry shows.
    EXPECT_TRUE(seen.insert(operation.name).second) << operation.name;
    sim::Scenario scenario;
    std::string error;
    const bool parsed =
        sim::ParseScenario("[fault]\noperation = " + std::string(operation.name) + "\nerror = 5\n", &scenario, &error);
    // Works in both directions: an operation that can fail must be accepted, and one that cannot
    // must be refused even though its name is known.
    EXPECT_EQ(parsed, operation.canFail) << operation.name << ": " << error;
  }
}

// ------------------------------------------------------------ the document

// The key tables of docs/scenario-format.md: under each "## [section]"
// heading, the first column of the table rows names keys in backticks.
std::map<std::string, std::vector<std::string>> DocumentedKeys() {
  std::map<std::string, std::vector<std::string>> keys;
  std::istringstream doc(ReadSource("docs/scenario-format.md"));
  // Accepts both "## [machine]" and "## [tool NAME]" and captures the bare section name, which is
  // what the parser's key list uses. The trailing \s* lets a carriage return at the line's end
  // pass.
  const std::regex heading(R"(^## \[(\w+)( NAME)?\]\s*$)");
  // The key must fill the first cell alone, in backticks; a table's title row and its dashes do
  // not match.
  const std::regex row(R"(^\| `(\w+)` \|)");
  std::string section;
  for (std::string line; std::getline(doc, line);) {
    std::smatch match;
    if (std::regex_match(line, match, heading)) {
      section = match[1].str();
      // Creates the entry even if no key row follows, so a section without a table counts as
      // documented with an empty list.
      keys[section];
    } else if (line.rfind("#", 0) == 0) {
      // A heading of another kind, "###" included, ends the section; rows under it are not taken
      // for keys until the next section heading.
      section.clear();
    } else if (!section.empty() && std::regex_search(line, match, row)) {
      keys[section].push_back(match[1].str());
    }
  }
  return keys;
}

TEST(ScenarioDocument, ListsEveryKeyOfEverySectionInTheParsersOrder) {
  std::map<std::string, std::vector<std::string>> parser;
  // Grouping by section keeps the parser's order within each one, and that order is compared
  // below.
  for (const sim::ScenarioKeyInfo& info : sim::ScenarioKeys()) parser[info.section].push_back(info.key);
  // Keeps the loop from passing on an empty or shortened key list.
  ASSERT_GE(parser.size(), 7u);
  const std::map<std::string, std::vector<std::string>> documented = DocumentedKeys();
  // Goes through the parser's sections, so a documented section unknown to the parser is not
  // noticed. Within a section the lists must be equal, so a missing, additional or misplaced key
  // fails.
  for (const auto& [section, keys] : parser) {
    SCOPED_TRACE(section);
    auto found = documented.find(section);
    ASSERT_NE(found, documented.end()) << "no \"## [" << section << "]\" heading";
    EXPECT_EQ(found->second, keys);
  }
}

TEST(ScenarioDocument, ShowsEachKeysDefault) {
  const std::string doc = ReadSource("docs/scenario-format.md");
  for (const sim::ScenarioKeyInfo& info : sim::ScenarioKeys()) {
    const std::string row = "| `" + info.key + "` |";
    // The closing bracket is left out of the search so that headings with a NAME after the section
    // match as well.
    size_t at = doc.find("\n## [" + info.section);
    ASSERT_NE(at, std::string::npos) << info.section;
    // Starting at the heading skips rows of the same key in earlier sections; exit_code, for one,
    // belongs to both tool and fault.
    at = doc.find(row, at);
    ASSERT_NE(at, std::string::npos) << info.section << " " << info.key;
    // Cuts out the one row. If it is the last line without a newline, find gives npos, and substr
    // clamps the large length to the end of the text.
    const std::string line = doc.substr(at, doc.find('\n', at) - at);
    // The bars on both sides make the default fill a whole cell, so a default of 1 is not
    // satisfied by a cell holding 10.
    EXPECT_NE(line.find("| " + info.defaultValue + " |"), std::string::npos)
        << info.section << "." << info.key << ": " << line << " lacks " << info.defaultValue;
  }
}

TEST(ScenarioDocument, NamesEveryOperationAFaultMayUse) {
  const std::string doc = ReadSource("docs/scenario-format.md");
  const size_t list = doc.find("### Operations");
  ASSERT_NE(list, std::string::npos);
  // The list ends at the next second-level heading. The space in the search text matters: "###"
  // headings do not match it, so subheadings may stand inside the list. With no later heading the
  // section runs to the end of the document.
  const std::string section = doc.substr(list, doc.find("\n## ", list) - list);
  for (const os::OperationName& operation : os::kOperations) {
    // The backticks force a match on the whole name, so a longer name that contains this one does
    // not count. There is no filter on canFail: operations that cannot fail have to appear in the
    // list too.
    EXPECT_NE(section.find("`" + std::string(operation.name) + "`"), std::string::npos) << operation.name;
  }
}

}  // namespace
