// lanoric selftest: the hardware self-tests of one adapter, in a sensible
// order, each a row of kTests. Prints a line per test (PASS, FAIL with the
// reason, SKIP with why), the virtual time each took and a summary; --json
// one object, --junit FILE a JUnit report. The library's own printed lines
// are captured per test, so that they never mix with the report.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"
#include "selftest/mdi_loopback.h"

namespace cli {

namespace {

// What a test's applicability depends on.
struct AdapterFacts {
  // Compared with fixed chip numbers and ranges by the functions that decide whether a test
  // applies.
  int chipType;
  bool usb;
};

struct Outcome {
  bool passed;
  std::string reason;  // why it failed (the library's last printed line is added)
};

// Run calls lacks first and run only when lacks returned an empty string, so a test body may rely
// on the adapter having what it needs.
struct SelfTestRow {
  const char* name;
  const char* title;
  // Closes its loop outside the adapter: runs with --plug or when --only names it.
  bool needsPlug;
  // Empty when the adapter has the test, else why not.
  std::string (*lacks)(const AdapterFacts&);
  Outcome (*run)();
};

// The empty string means nothing is lacking, so a row with this function is never skipped for the
// adapter's sake.
std::string Has(const AdapterFacts&) { return std::string(); }

std::string PciExpressOnly(const AdapterFacts& facts) {
  return facts.usb ? "the USB adapter's driver has no such test" : std::string();
}

// The software-interrupt test writes the trigger of the classic chips
// (register 0x38); the newest chips trigger at 0xFF.
std::string HasClassicTrigger(const AdapterFacts& facts) {
  // USB is ruled out before the chip type is looked at, so a USB adapter gets this reason whatever
  // its type number is.
  if (facts.usb) return "the USB adapter's driver keeps no interrupt count";
  const int t = facts.chipType;
  // Types 45, 46 and 58 to 64 are refused. Type 47, for example, passes this test although
  // HasPhyLoopback turns it down.
  if (t == 45 || t == 46 || (t >= 58 && t <= 64)) return "this chip's interrupt trigger is not at register 0x38";
  return std::string();
}

// Only the newest chips (types 61 to 64) need a PHY RAM code.
std::string RunsRamCode(const AdapterFacts& facts) {
  return (facts.chipType >= 61 && facts.chipType <= 64) ? std::string() : "this chip runs no PHY RAM code";
}

Outcome RamCodeTest() {
  if (CheckHwRamCodeVer() == 1) return {true, ""};
  return {false, "the PHY does not run RAM code release 0x0010"};
}

Outcome EepromTest() {
  if (API_EEPROMTest() == 1) return {true, ""};
  return {false, "the EEPROM did not keep the test pattern"};
}

Outcome RegisterTest() {
  if (API_MacRegisterTest() == 1) return {true, ""};
  return {false, "MAC register 0x0C did not hold the pattern 0x51515151 or could not be restored"};
}

// The count carries three outcomes: above zero passes, zero means the interrupt never arrived, and
// a negative value means the counter itself failed. The last two both fail but give different
// reasons.
Outcome InterruptTest() {
  const int count = SWISRTest();
  if (count > 0) return {true, ""};
  return {false, count < 0 ? "the interrupt count could not be cleared or read" : "no interrupt was counted"};
}

// Writes a known pattern over the whole length the driver reports, reads it back into a separate
// buffer and stops at the first byte that differs.
Outcome WakePatternTest() {
  const int length = WakeupPtnRwTestLen();
  if (length < 0) return {false, "the driver reports no test length"};
  // The read buffer starts as zeros, a value the pattern never contains, so bytes the driver
  // leaves unfilled show up as mismatches.
  std::vector<uint8_t> written(static_cast<size_t>(length)), read(static_cast<size_t>(length), 0);
  // Runs 1 to 255 and starts again: index 0 gives 1, index 254 gives 255, index 255 gives 1. As
  // the period is 255 and not 256, data shifted by 256 bytes does not match either.
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i % 255 + 1);
  if (WakeupPtnWrite(written.data(), length) != 1) return {false, "the pattern could not be written"};
  if (WakeupPtnRead(read.data(), length) != 1) return {false, "the pattern could not be read back"};
  for (size_t i = 0; i < written.size(); ++i) {
    if (read[i] != written[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "byte %zu of %d read back 0x%02X, written 0x%02X", i, length, read[i],
                    written[i]);
      return {false, text};
    }
  }
  return {true, ""};
}

// ---------------------------------------------- the loopback tests

// The PHY loopback and the tests that run inside it exist for every known
// chip type but 47 (chip types 1 to 64).
std::string HasPhyLoopback(const AdapterFacts& facts) {
  // The range check also refuses zero and negative types, so only 1 to 46 and 48 to 64 get
  // through.
  const int t = facts.chipType;
  if (t < 1 || t > 64 || t == 47) return "this chip has no PHY loopback";
  return std::string();
}

// The interrupt test in loopback also needs the driver's interrupt count.
std::string HasLoopbackInterrupt(const AdapterFacts& facts) {
  if (facts.usb) return "the USB adapter's driver keeps no interrupt count";
  // Past the USB check the answer is that of the PHY loopback, because the interrupt is counted
  // while that loopback is in place.
  return HasPhyLoopback(facts);
}

Outcome LoopbackTest() {
  if (API_LoopbackTest() == 1) return {true, ""};
  return {false, "the driver counted no frame back, or the frames could not be sent"};
}

Outcome PhyLoopbackTest() {
  if (API_PHYLoopbackTest() == 1) return {true, ""};
  return {false, "the test frame did not come back intact through the PHY loopback, or no link"};
}

Outcome SimpleMdiTest() {
  if (API_SimpleMDILoopbackTest() == 1) return {true, ""};
  return {false, "a test frame did not come back intact through the loopback plug, or no link"};
}

Outcome DmaTest() {
  if (API_DMABlockTest() == 1) return {true, ""};
  return {false, "a data pattern did not come back intact, or no link"};
}

Outcome FifoTest() {
  if (API_FIFOTest() == 1) return {true, ""};
  return {false, "an exchange did not come back intact, the receive path did not run dry, or no link"};
}

Outcome LoopbackInterruptTest() {
  if (CDMISRTest() == 1) return {true, ""};
  return {false, "no interrupt was counted in loopback, or no link"};
}

// The MDI loopback and the external loopback (the latter needs a plug).
Outcome MdiLoopbackTest() {
  // Start and Finish bracket the bursts. Finish is called before the result is judged, so a failed
  // test is closed in the same way as a passed one.
  MDILoopbackTestStart();
  const int result = API_MDILoopbackTest(0, 0, 0, 0, 1);
  MDILoopbackTestFinish();
  // Zero is success here, unlike the other library tests, which return 1. Other values are printed
  // in hex and put into words by DescribeMdiResult.
  if (result == 0) return {true, ""};
  char text[48];
  std::snprintf(text, sizeof text, "result 0x%04X: ", static_cast<unsigned>(result));
  return {false, text + lanoric::selftest::DescribeMdiResult(result)};
}

// The cable test passes when every pair it measured is without fault.
Outcome CableTest() {
  // Marks entries the library did not fill. Zero could not serve, because it is the code of a pair
  // without fault.
  constexpr int kNotMeasured = -1000;
  // The first four entries are the codes of pairs A to D, the last four their distances in metres:
  // pair B uses values[1] and values[5].
  int values[8];
  for (int& value : values) value = kNotMeasured;
  if (API_GetCableStatus(values) != 1) return {false, "the adapter cannot be selected"};
  std::string faults;
  for (int pair = 0; pair < 4; ++pair) {
    // Pairs left unmeasured are passed over like good ones, so they add nothing to the fault list.
    if (values[pair] == kNotMeasured || values[pair] == 0) continue;
    char text[64];
    // The separator goes in front of every fault but the first. With code 3 and 12 m in the
    // entries of pair B and the others at zero, the text is "pair B: code 3 at 12 m".
    std::snprintf(text, sizeof text, "%spair %c: code %d at %d m", faults.empty() ? "" : ", ",
                  static_cast<char>('A' + pair), values[pair], values[4 + pair]);
    faults += text;
  }
  // An empty list is the pass condition, so no separate flag is kept.
  if (faults.empty()) return {true, ""};
  return {false, faults};
}

Outcome ExternalLoopbackTest() {
  if (API_eLoopbackTest() == 1) return {true, ""};
  return {false, "the test frame did not come back intact through the plug"};
}

// In the order they run: the quick, non-invasive tests first.
const SelfTestRow kTests[] = {
    {"eeprom", "EEPROM write and read-back", false, Has, EepromTest},
    {"register", "MAC register pattern", false, Has, RegisterTest},
    {"phy-ram-code", "PHY RAM code release", false, RunsRamCode, RamCodeTest},
    {"interrupt", "software interrupt counted", false, HasClassicTrigger, InterruptTest},
    {"wake-pattern", "wake-up pattern memory", false, PciExpressOnly, WakePatternTest},
    {"cable", "cable pairs without fault", false, Has, CableTest},
    // The loopback tests: the driver's loopback, then those in PHY loopback,
    // then the one whose loop is closed outside the adapter.
    {"loopback", "frames counted back by the driver's loopback", false, Has, LoopbackTest},
    {"phy-loopback", "test frame through the PHY loopback", false, HasPhyLoopback, PhyLoopbackTest},
    {"dma", "DMA data patterns through the PHY loopback", false, HasPhyLoopback, DmaTest},
    {"fifo", "64 FIFO exchanges through the PHY loopback", false, HasPhyLoopback, FifoTest},
    {"loopback-interrupt", "software interrupt counted in PHY loopback", false, HasLoopbackInterrupt,
     LoopbackInterruptTest},
    {"simple-mdi", "test frames through a loopback plug", true, Has, SimpleMdiTest},
    // The bursts and the plug.
    {"mdi-loopback", "MDI loopback bursts", true, PciExpressOnly, MdiLoopbackTest},
    {"external-loopback", "external loopback through a plug", true, Has, ExternalLoopbackTest},
};

// Skip is a result of its own: it fails the run only when the test was asked for by name.
enum class Result { Pass, Fail, Skip };

// What one test left behind, filled by Run and read by all three report writers. The row pointer
// refers to the constant table, so copies of a report stay valid.
struct Report {
  const SelfTestRow* row;
  Result result;
  // Empty for a passed test; otherwise why it failed or was skipped.
  std::string reason;
  std::vector<std::string> output;  // the library's printed lines
  // Stays zero for a skipped test, so totals can add up every report without a special case.
  uint64_t elapsedMs;
};

const char* ResultName(Result result) {
  return result == Result::Pass ? "pass" : result == Result::Fail ? "fail" : "skip";
}

// ------------------------------------------------------ the library's lines

// Standard output goes to a file while a test runs.
class CapturedOutput {
 public:
  // The redirection works on the file descriptor, so it catches text written through stdio as well
  // as direct writes to descriptor 1.
  CapturedOutput() {
    // Text still buffered from before the test would otherwise be flushed into the capture file
    // and be taken for the library's output.
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(STDOUT_FILENO);
    // Redirects only when both the file and the saved descriptor exist; without the saved one,
    // standard output could not be restored. If either is missing the test still runs, with its
    // lines going where they normally go.
    if (file_ != nullptr && saved_ >= 0) ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  // Ends the capture and returns its lines. Both members are reset on the way, so a second call
  // restores nothing again and returns an empty list.
  std::vector<std::string> Take() {
    // The library's buffered lines have to reach the capture file before descriptor 1 points back
    // to the real output, or they would appear in the report.
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    std::vector<std::string> lines;
    if (file_ == nullptr) return lines;
    // Descriptor 1 was a duplicate of this file's descriptor and shared its position, which now
    // stands at the end of the captured text.
    std::rewind(file_);
    std::string text;
    char chunk[512];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, got);
    // Closing also deletes the file, since it came from tmpfile.
    std::fclose(file_);
    file_ = nullptr;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
  }
  // Restores standard output if the scope is left before Take was called, for instance by an
  // exception. After a normal Take it does no more than flush.
  ~CapturedOutput() { Take(); }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// ------------------------------------------------------------ virtual time

// The simulated machine's clock, read from its trace: the end of the last
// event (a sleep ends its milliseconds later). Without a trace the wall
// clock stands in.
class Clock {
 public:
  // Makes sure a trace exists: one the user already named is read in place, otherwise a temporary
  // file is created and named in the environment. The object must therefore be built before the
  // library's first call.
  Clock() {
    const char* path = std::getenv("LANORIC_TRACE");
    if (path == nullptr || *path == '\0') {
      // mkstemp writes the generated name into this array, so it has to be a writable buffer and
      // not a pointer to a literal.
      char name[] = "/tmp/lanoric-selftest-XXXXXX";
      const int fd = ::mkstemp(name);
      // If no temporary file can be made, path_ stays empty and NowMs uses the wall clock.
      if (fd >= 0) {
        ::close(fd);
        // Set only for a file created here, so that the destructor never deletes a trace the user
        // asked for.
        ownTrace_ = name;
        ::setenv("LANORIC_TRACE", name, 1);
        path_ = name;
      }
    } else {
      path_ = path;
    }
  }
  ~Clock() {
    if (!ownTrace_.empty()) ::unlink(ownTrace_.c_str());
  }
  // Reads just the lines added since the previous call and returns the latest event end seen so
  // far. Callers use differences between two calls, not the value itself.
  uint64_t NowMs() {
    if (path_.empty()) return WallMs();
    std::ifstream file(path_);
    if (!file) return WallMs();
    // The file is opened anew on each call, so the position reached last time has to be restored
    // from offset_.
    file.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(file, line)) {
      // The added one stands for the line feed that getline removed.
      offset_ += line.size() + 1;
      // Exceptions are switched off, so a line that is not valid JSON is skipped and does not end
      // the self-test.
      const Json event = Json::parse(line, nullptr, false);
      if (event.is_discarded() || !event.contains("time_ms")) continue;
      uint64_t end = event.value("time_ms", uint64_t{0});
      if (event.value("kind", std::string()) == "sleep") {
        // The code is read as hex: a sleep at time_ms 1200 with code "0x1F4" ends at 1200 + 500 =
        // 1700.
        end += std::strtoull(event.value("code", std::string("0")).c_str(), nullptr, 16);
      }
      // Keeps the maximum, so an event that ends earlier than one already read cannot turn the
      // clock back.
      if (end > nowMs_) nowMs_ = end;
    }
    return nowMs_;
  }

 private:
  // The steady clock has an arbitrary starting point but does not jump when the system time is
  // set, which is enough for measuring differences.
  static uint64_t WallMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  std::string path_;
  std::string ownTrace_;
  // Byte position in the trace up to which lines have been consumed.
  uint64_t offset_ = 0;
  uint64_t nowMs_ = 0;
};

// ---------------------------------------------------------------- reports

std::string Seconds(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

// Escapes both kinds of quote, so the result fits attribute values as well as element text.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  // Unsigned matters here: bytes of multi-byte UTF-8 characters would be negative as a signed
  // char, fall below 0x20 and be replaced.
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab and line feed have no place in XML 1.0.
        if (c < 0x20 && c != '\t' && c != '\n') {
          out += '?';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// The totals are attributes of the opening element, so they are counted in a first pass before any
// test case is written. The file is opened only once the whole text is ready.
bool WriteJunit(const std::string& path, const std::vector<Report>& reports, std::string* error) {
  size_t failures = 0, skipped = 0;
  uint64_t totalMs = 0;
  for (const Report& r : reports) {
    failures += r.result == Result::Fail;
    skipped += r.result == Result::Skip;
    totalMs += r.elapsedMs;
  }
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml << "<testsuite name=\"lanoric selftest\" tests=\"" << reports.size() << "\" failures=\"" << failures
      << "\" errors=\"0\" skipped=\"" << skipped << "\" time=\"" << Seconds(totalMs) << "\">\n";
  for (const Report& r : reports) {
    xml << "  <testcase classname=\"lanoric.selftest\" name=\"" << XmlEscaped(r.row->name) << "\" time=\""
        << Seconds(r.elapsedMs) << "\">\n";
    if (r.result == Result::Fail) xml << "    <failure message=\"" << XmlEscaped(r.reason) << "\"/>\n";
    if (r.result == Result::Skip) xml << "    <skipped message=\"" << XmlEscaped(r.reason) << "\"/>\n";
    if (!r.output.empty()) {
      xml << "    <system-out>";
      for (const std::string& line : r.output) xml << XmlEscaped(line) << "\n";
      xml << "</system-out>\n";
    }
    xml << "  </testcase>\n";
  }
  xml << "</testsuite>\n";
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    *error = "cannot write \"" + path + "\"";
    return false;
  }
  const std::string text = xml.str();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first in the condition so that it runs even after a short write. Its own result
  // counts too, because buffered data may fail to reach the disk only at this point.
  if (std::fclose(file) != 0 || !written) {
    *error = "cannot write \"" + path + "\"";
    return false;
  }
  return true;
}

void PrintHuman(const std::vector<Report>& reports) {
  size_t passed = 0, failed = 0, skipped = 0;
  uint64_t totalMs = 0;
  for (const Report& r : reports) {
    const char* label = r.result == Result::Pass ? "PASS" : r.result == Result::Fail ? "FAIL" : "SKIP";
    std::string line = std::string(label) + "  ";
    char name[32];
    // Eighteen columns fit the longest name in the table, "loopback-interrupt".
    std::snprintf(name, sizeof name, "%-18s", r.row->name);
    line += name;
    if (r.result == Result::Skip) {
      // A skipped test has no time; blanks fill that column.
      line += "          " + r.reason;
    } else {
      char time[24];
      // Nine columns for the number and one for the unit, so the times line up on the right.
      std::snprintf(time, sizeof time, "%9ss", Seconds(r.elapsedMs).c_str());
      line += time;
      if (r.result == Result::Fail) line += "  " + r.reason;
    }
    std::printf("%s\n", line.c_str());
    passed += r.result == Result::Pass;
    failed += r.result == Result::Fail;
    skipped += r.result == Result::Skip;
    totalMs += r.elapsedMs;
  }
  std::printf("%zu passed, %zu failed, %zu skipped in %s s (virtual time)\n", passed, failed, skipped,
              Seconds(totalMs).c_str());
}

void PrintJsonReport(const std::vector<Report>& reports, const AdapterFacts& facts) {
  Json tests = Json::array();
  size_t passed = 0, failed = 0, skipped = 0;
  for (const Report& r : reports) {
    // The test's result is spelled by ResultName in lower case, unlike the labels of the printed
    // report.
    Json test{{"name", r.row->name}, {"title", r.row->title}, {"result", ResultName(r.result)}};
    test["reason"] = r.reason;
    test["virtual_ms"] = r.elapsedMs;
    test["output"] = r.output;
    tests.push_back(test);
    passed += r.result == Result::Pass;
    failed += r.result == Result::Fail;
    skipped += r.result == Result::Skip;
  }
  PrintJson(Json{{"chip_type", facts.chipType},
                 {"usb", facts.usb},
                 {"tests", tests},
                 {"summary", {{"passed", passed}, {"failed", failed}, {"skipped", skipped}}}});
}

// Filled by the option parser and read when the command runs; an empty string means the option was
// not given.
struct SelfTestArguments {
  std::string only;
  bool plug = false;
  std::string junit;
};

// Returns a pointer into kTests itself, from which Run works out the row's index. An unknown name
// gives null.
const SelfTestRow* FindTest(const std::string& name) {
  for (const SelfTestRow& row : kTests) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Serves both the help text of --only and the error for an unknown name, so a new table row
// appears in both.
std::string TestNames() {
  std::string names;
  for (const SelfTestRow& row : kTests) names += std::string(names.empty() ? "" : ", ") + row.name;
  return names;
}

// Checks the --only list, then runs the chosen rows one after the other on the selected adapter
// and writes the reports. The exit code is 0 only if no test failed, no test named with --only was
// skipped and the JUnit file, if asked for, was written.
int Run(const SharedOptions& options, const SelfTestArguments& arguments) {
  // The tests --only names (in the table's order), or all.
  std::vector<bool> named(std::size(kTests), false);
  const bool only = !arguments.only.empty();
  if (only) {
    std::stringstream list(arguments.only);
    std::string name;
    // An empty item such as the middle one in "eeprom,,dma" is looked up like a name and rejected
    // as unknown.
    while (std::getline(list, name, ',')) {
      const SelfTestRow* row = FindTest(name);
      if (row == nullptr) return UsageError("selftest", "--only: unknown test \"" + name + "\" (tests: " + TestNames() + ")");
      // Marks the row by its position in the table, so the order and repetition of names in the
      // list have no effect: "dma,eeprom,dma" runs eeprom, then dma, once each.
      named[static_cast<size_t>(row - kTests)] = true;
    }
  }
  Clock clock;  // before the first call: the machine is built then
  // The progress line is meant for a person watching, so it is left out when standard error is
  // redirected or JSON was asked for.
  const bool terminal = ::isatty(STDERR_FILENO) == 1 && !options.json;
  return WithSelectedAdapter("selftest", options, [&] {
    AdapterFacts facts{GetChipType(), IsUsbDevice() == 1};
    std::vector<Report> reports;
    bool allPassed = true;
    for (size_t i = 0; i < std::size(kTests); ++i) {
      const SelfTestRow& row = kTests[i];
      if (only && !named[i]) continue;
      // Starts as a skipped test with no time, so the two skipping branches below only have to add
      // the reason.
      Report report{&row, Result::Skip, "", {}, 0};
      const std::string lacks = row.lacks(facts);
      // What the adapter lacks is checked before the plug, so neither --plug nor --only can force
      // a test the adapter does not have.
      if (!lacks.empty()) {
        report.reason = lacks;
      } else if (row.needsPlug && !arguments.plug && !only) {
        report.reason = "needs a loopback plug (--plug)";
      } else {
        // Goes to standard error, which is not captured. The carriage return leaves the cursor at
        // the start of the line, and the escape sequence after the test erases it from there.
        if (terminal) std::fprintf(stderr, "running %s ...\r", row.name);
        const uint64_t start = clock.NowMs();
        CapturedOutput captured;
        const Outcome outcome = row.run();
        // Standard output has to be restored before anything is reported. The destructor would do
        // it only at the end of the block and would discard the lines.
        report.output = captured.Take();
        report.elapsedMs = clock.NowMs() - start;
        if (terminal) std::fprintf(stderr, "\033[K");
        report.result = outcome.passed ? Result::Pass : Result::Fail;
        report.reason = outcome.reason;
        // The last line the library printed usually sits closest to the failure, so it is added in
        // brackets; the full output stays in the report.
        if (!outcome.passed && !report.output.empty()) report.reason += " (" + report.output.back() + ")";
      }
      // A test named with --only that cannot run has not passed.
      if (report.result == Result::Fail || (only && report.result == Result::Skip)) allPassed = false;
      reports.push_back(report);
    }
    if (options.json) {
      PrintJsonReport(reports, facts);
    } else {
      PrintHuman(reports);
    }
    std::string error;
    // Written after the main report, so a JUnit file that cannot be written costs the exit code
    // but not the results already shown.
    if (!arguments.junit.empty() && !WriteJunit(arguments.junit, reports, &error)) {
      std::fprintf(stderr, "lanoric selftest: %s\n", error.c_str());
      return 1;
    }
    return allPassed ? 0 : 1;
  });
}

}  // namespace

void RegisterSelfTestCommands(CommandTable& commands) {
  // The parser's options refer to these fields and the callback reads them later, after this
  // function has returned. The callback's copy of the shared pointer keeps them alive.
  auto arguments = std::make_shared<SelfTestArguments>();
  CLI::App& app = commands.Add("selftest", "run the adapter's hardware self-tests", AdapterUse::One,
                               [arguments](const SharedOptions& options) { return Run(options, *arguments); });
  app.add_option("--only", arguments->only, "run only these tests, comma-separated: " + TestNames())->type_name("LIST");
  app.add_flag("--plug", arguments->plug, "a loopback plug is fitted: run the tests that need one");
  app.add_option("--junit", arguments->junit, "write a JUnit XML report to FILE")->type_name("FILE");
}

}  // namespace cli
