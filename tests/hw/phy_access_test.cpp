// PHY access on the simulated machine: the request bytes of each form, the
// page register on USB adapters, the OCP window and its polls on the virtual
// clock, the EPHY dump file and the failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hw/phy_access.h"
#include "platform/platform.h"
#include "sim/scenario.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::DefaultAdapters;
using testing_support::MachineTest;

// Runs the PHY exports on a simulated machine and checks the raw request bytes, the register
// contents that result and the time spent waiting. Select installs a machine, opens it, picks an
// adapter and then sets mark_, and the helpers Sends, Oids and Sleeps look only at what the trace
// gained after that mark. Faults are planted after Select, since they belong to the machine it
// installed. The dump tests also move the process into a directory of their own, and the last
// tests cover the scenario keys for the link and a restart of negotiation. OIDs are written here
// as plain numbers, so a changed constant in the program does not change the expectation with it.
constexpr uint32_t kQuery = 0x12C804;
constexpr uint32_t kEnablePcie = 0xFF4A1006;
constexpr uint32_t kEnableUsb = 0xFF4A2001;
constexpr uint32_t kMacRead = 0xFF4A400A;
constexpr uint32_t kMacWrite = 0xFF4A4005;

// Three 16-bit fields, low byte first: Phy(0x0A43, 16, 0x1234) gives 43 0A 10 00 34 12.
std::vector<uint8_t> Phy(uint16_t page, uint16_t reg, uint16_t value) {
  return {uint8_t(page), uint8_t(page >> 8), uint8_t(reg), uint8_t(reg >> 8), uint8_t(value), uint8_t(value >> 8)};
}

// The data of a MAC register request with the width fixed at 4: MacRequest(0xB8, 0) gives B8 00 04
// 00 and four zero bytes.
std::vector<uint8_t> MacRequest(uint16_t offset, uint32_t value) {
  return {uint8_t(offset), uint8_t(offset >> 8), 4, 0, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
          uint8_t(value >> 24)};
}

class PhyAccessTest : public MachineTest {
 protected:
  // The asserts in here end only this helper, not the test that called it. After a failed step
  // mark_ is not renewed, so later checks in that test may report follow-on failures.
  void Select(const char* release, uint32_t adapter) {
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    // Sends takes the header length from this flag, so it has to agree with the installed release.
    vista_ = std::string(release) != "xp";
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(static_cast<int>(adapter)), 1);
    // Set last, so that requests made while opening, listing and selecting stay out of the counts.
    mark_ = TraceMark();
  }
  void Select(uint32_t adapter) { Select("win10", adapter); }

  // The query requests sent since the selection: OID and data bytes.
  struct Sent {
    uint32_t oid;
    std::vector<uint8_t> data;
    size_t total;
  };
  // Splits each request since the mark into OID, leading data bytes and total length, and checks
  // on the way that it went out under the query code, writes included. The caller gives the data
  // length it expects because the spare bytes behind the data can't be told apart from it; 0 is
  // enough when only OIDs matter.
  std::vector<Sent> Sends(size_t dataBytes) const {
    std::vector<Sent> sent;
    const size_t header = vista_ ? 8 : 4;
    for (const sim::TraceEvent& event : RequestsSince(mark_)) {
      EXPECT_EQ(event.code, kQuery);
      uint32_t oid = 0;
      std::memcpy(&oid, event.input.data(), 4);
      // The OID in the raw bytes must agree with the one the trace recorded.
      EXPECT_EQ(oid, event.oid);
      if (vista_) {
        EXPECT_EQ(std::vector<uint8_t>(event.input.begin() + 4, event.input.begin() + 8), std::vector<uint8_t>(4, 0))
            << "port number 0";
      }
      // Limits the copy to what the request holds, so a shorter request gives a shorter vector and
      // a failed comparison instead of a read past its end.
      const size_t length = std::min(dataBytes, event.input.size() - header);
      sent.push_back({oid, std::vector<uint8_t>(event.input.begin() + header, event.input.begin() + header + length),
                      event.input.size()});
    }
    return sent;
  }
  std::vector<uint32_t> Oids() const {
    std::vector<uint32_t> oids;
    for (const Sent& s : Sends(0)) oids.push_back(s.oid);
    return oids;
  }
  // mark_ is an index into the event list, so the scan starts right behind the selection. Each
  // sleep event adds 1, whatever its length.
  size_t Sleeps() {
    size_t count = 0;
    const std::vector<sim::TraceEvent> events = machine().Trace().Events();
    for (size_t i = mark_; i < events.size(); ++i) count += events[i].kind == "sleep";
    return count;
  }

  // The default fits tests that install a default machine themselves without calling Select.
  bool vista_ = true;
  size_t mark_ = 0;
};

// Each form of the paged read: enable, then the request with page and
// register; 6 data bytes in a 22-byte request on Vista and later, 14 before.
TEST_F(PhyAccessTest, PagedReadSendsOneEnableAndOneRequestInEitherForm) {
  struct Case {
    const char* release;
    size_t total;
  };
  for (const Case& c : {Case{"win10", 22}, Case{"xp", 14}}) {
    SCOPED_TRACE(c.release);
    Select(c.release, DefaultAdapters::kPcieRevA);
    unsigned short value = 0xCCCC;
    ASSERT_EQ(API_ReadPHY(0, 1, &value), 1);
    EXPECT_EQ(value & 0x0004, 0x0004) << "the link is up";
    auto sent = Sends(6);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].oid, kEnablePcie);
    EXPECT_EQ(sent[1].oid, 0xFF4A4009u);
    // The value field of a read goes out as 0; the caller's 0xCCCC is not sent.
    EXPECT_EQ(sent[1].data, Phy(0, 1, 0));
    EXPECT_EQ(sent[1].total, c.total);
  }
}

// Every request of these exports in both forms: the data at 8 with a port
// number before it and 8 spare bytes after it on Vista and later, at 4 with
// 4 spare bytes before Vista.
TEST_F(PhyAccessTest, EveryRequestInBothForms) {
  // The table names just one request for each export, the one that carries its data. For
  // WriteGphyOcp(0xA436, 0x8011) the command is 0x80000000, plus 0xA436 / 2 = 0x521B in the upper
  // half, plus the value: 0xD21B8011.
  struct Case {
    const char* name;
    uint32_t adapter;
    void (*call)();
    uint32_t oid;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"ReadPhyUshort", DefaultAdapters::kPcieRevA, [] { ReadPhyUshort(9); }, 0xFF4A400E, Phy(0, 9, 0)},
      {"WritePhyUshort", DefaultAdapters::kPcieRevA, [] { WritePhyUshort(9, 0x0200); }, 0xFF4A400D,
       Phy(0, 9, 0x0200)},
      {"ReadPhyUshort USB", DefaultAdapters::kUsb, [] { ReadPhyUshort(9); }, 0xFF4A200B, Phy(0, 9, 0)},
      {"WritePhyUshort USB", DefaultAdapters::kUsb, [] { WritePhyUshort(9, 0x0200); }, 0xFF4A200A,
       Phy(0, 9, 0x0200)},
      {"API_WritePHY", DefaultAdapters::kPcieRevA, [] { API_WritePHY(0x0A43, 16, 0x1234); }, 0xFF4A4003,
       Phy(0x0A43, 16, 0x1234)},
      {"WriteGphyOcp", DefaultAdapters::kPcieRevB, [] { WriteGphyOcp(0xA436, 0x8011); }, kMacWrite,
       MacRequest(0xB8, 0x80000000u | (0xA436u / 2) << 16 | 0x8011)},
      {"ReadGphyOcp", DefaultAdapters::kPcieRevB, [] { ReadGphyOcp(0xA438); }, kMacRead, MacRequest(0xB8, 0)},
      {"API_PHYDiagStart", DefaultAdapters::kPcieRevA, [] { API_PHYDiagStart(); }, 0xFF4A400B, {0, 0, 0, 0}},
      {"API_WritePCIePhy", DefaultAdapters::kPcieRevA, [] { API_WritePCIePhy(0x10, 0x0203); }, 0xFF4A401E,
       {0x10, 0, 3, 2}},
  };
  for (const char* release : {"win10", "xp"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << release << " " << c.name);
      Select(release, c.adapter);
      c.call();
      bool found = false;
      for (const Sent& sent : Sends(c.data.size())) {
        // Enables and other steps of the sequence are skipped, and only the first request with the
        // wanted OID is compared. The found flag makes a request that was never sent fail the
        // case.
        if (sent.oid != c.oid) continue;
        found = true;
        EXPECT_EQ(sent.data, c.data);
        // Header and spare bytes together: 8 + 8 on Vista and later, 4 + 4 before.
        EXPECT_EQ(sent.total, c.data.size() + (vista_ ? 16 : 8));
        break;
      }
      EXPECT_TRUE(found);
    }
  }
}

TEST_F(PhyAccessTest, PagedWriteAndReadReachTheRegisterOnEveryKind) {
  for (uint32_t adapter : {DefaultAdapters::kPcieRevA, DefaultAdapters::kPcieRevB, DefaultAdapters::kUsb}) {
    SCOPED_TRACE(adapter);
    Select(adapter);
    ASSERT_EQ(API_WritePHY(2, 17, 0x5A5A), 1);
    // The same register on another page gets another value, so reading 0x5A5A back from page 2
    // shows that the two pages did not overwrite each other.
    ASSERT_EQ(API_WritePHY(3, 17, 0x0303), 1);
    unsigned short value = 0;
    ASSERT_EQ(API_ReadPHY(2, 17, &value), 1);
    EXPECT_EQ(value, 0x5A5A);
    ASSERT_EQ(API_ReadPHY(3, 17, &value), 1);
    EXPECT_EQ(value, 0x0303);
    // The advertisement on page 0, read back through the current page.
    ASSERT_EQ(API_WritePHY(0, 4, 0x0061), 1);
    // Register 31 selects the page that ReadPhyUshort works on, so page 0 has to be current before
    // register 4 means the advertisement.
    ASSERT_EQ(WritePhyUshort(31, 0), 1);
    EXPECT_EQ(ReadPhyUshort(4), 0x0061);
  }
}

TEST_F(PhyAccessTest, UsbPagedReadGoesThroughThePageRegisterAndLeavesItSelected) {
  Select(DefaultAdapters::kUsb);
  unsigned short value = 0;
  ASSERT_EQ(API_ReadPHY(2, 16, &value), 1);
  auto sent = Sends(6);
  ASSERT_EQ(sent.size(), 6u);
  // Three register accesses, each with its own enable: write the page to register 31, read the
  // register, write register 31 again.
  const std::vector<uint32_t> oids = {kEnableUsb, 0xFF4A200A, kEnableUsb, 0xFF4A200B, kEnableUsb, 0xFF4A200A};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(sent[i].oid, oids[i]) << i;
  EXPECT_EQ(sent[1].data, Phy(0, 31, 2));
  EXPECT_EQ(sent[3].data, Phy(0, 16, 0));
  // The closing write puts back the page that was just read, not the one that was current before
  // the call.
  EXPECT_EQ(sent[5].data, Phy(0, 31, 2));
  EXPECT_EQ(ReadPhyUshort(31), 2) << "page 2 stays selected";
}

// A read that fails in the middle is not reported as success, and its page
// is still written back.
TEST_F(PhyAccessTest, UsbPagedReadWithAFailedReadFails) {
  Select(DefaultAdapters::kUsb);
  // Fails the first register read with error 31; the enables and the page writes still work.
  machine().Faults().FailDriverRequest(kQuery, 0xFF4A200B, 1, 31);
  unsigned short value = 0xCCCC;
  EXPECT_EQ(API_ReadPHY(2, 16, &value), 0);
  // The caller's value is replaced by 0 here, unlike after a failed enable, which leaves it alone.
  EXPECT_EQ(value, 0);
  // The last request is still the page write, so the sequence runs to its end after the failure.
  EXPECT_EQ(Oids().back(), 0xFF4A200Au);
}

TEST_F(PhyAccessTest, FailedEnableTouchesNoRegister) {
  struct Case {
    uint32_t adapter, enable;
  };
  for (const Case& c : {Case{DefaultAdapters::kPcieRevA, kEnablePcie}, Case{DefaultAdapters::kUsb, kEnableUsb}}) {
    SCOPED_TRACE(c.adapter);
    Select(c.adapter);
    // Fails this enable from the first one on until Clear, so each of the four calls below meets a
    // refusal.
    machine().Faults().FailDriverRequestsFrom(kQuery, c.enable, 1, 31);
    EXPECT_EQ(ReadPhyUshort(0), 0);
    EXPECT_EQ(WritePhyUshort(4, 0x0021), 0);
    unsigned short value = 0xCCCC;
    EXPECT_EQ(API_ReadPHY(0, 4, &value), 0);
    // The sequence stopped before any register was read, so the output keeps its 0xCCCC.
    EXPECT_EQ(value, 0xCCCC);
    EXPECT_EQ(API_WritePHY(0, 4, 0x0021), 0);
    for (uint32_t oid : Oids()) EXPECT_EQ(oid, c.enable) << "only enables were sent";
    // Without this the check below could not read the register at all. The refused writes tried to
    // store 0x0021, so finding 0x01E1 shows that none got through.
    machine().Faults().Clear();
    EXPECT_EQ(ReadPhyUshort(4), 0x01E1) << "the advertisement is unchanged";
  }
}

TEST_F(PhyAccessTest, NullValueSendsNothing) {
  Select(DefaultAdapters::kPcieRevA);
  EXPECT_EQ(API_ReadPHY(0, 1, nullptr), 0);
  Select(DefaultAdapters::kUsb);
  EXPECT_EQ(API_ReadPHY(0, 1, nullptr), 0);
  EXPECT_TRUE(Oids().empty());
}

// ------------------------------------------------------------ OCP window

TEST_F(PhyAccessTest, OcpWriteAndReadGoThroughTheWindow) {
  Select(DefaultAdapters::kPcieRevB);
  WriteGphyOcp(0xA5D0, 6);
  auto sent = Sends(8);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].oid, kMacWrite);
  // Bit 31 marks a write, half the address sits in bits 16 to 30 and the value in the low 16:
  // 0xA5D0 / 2 = 0x52E8 gives 0xD2E80006.
  EXPECT_EQ(sent[0].data, MacRequest(0xB8, 0x80000000u | (0xA5D0u / 2) << 16 | 6));
  // After the command the write waits until the flag in bit 31 reads clear. Each look at it is an
  // enable and a register read, so one look makes three requests in all.
  EXPECT_EQ(sent[1].oid, kEnablePcie);
  EXPECT_EQ(sent[2].oid, kMacRead);
  EXPECT_EQ(sent.size(), 3u) << "the flag was already clear";
  // A new mark separates the requests of the read from those of the write.
  mark_ = TraceMark();
  EXPECT_EQ(ReadGphyOcp(0xA5D0), 6);
  sent = Sends(8);
  ASSERT_EQ(sent.size(), 3u) << "the first read had the data";
  // A read command leaves bit 31 clear, here 0x52E80000, and the flag turning on in the answer
  // says that the data is there, the opposite sense to a write.
  EXPECT_EQ(sent[0].data, MacRequest(0xB8, (0xA5D0u / 2) << 16));
  EXPECT_EQ(Sleeps(), 0u);
  // Page 0 register 4 is OCP 0xA408.
  WriteGphyOcp(0xA408, 0x0061);
  EXPECT_EQ(ReadPhyUshort(4), 0x0061);
}

TEST_F(PhyAccessTest, OcpAddressAndValueKeepToTheirBits) {
  Select(DefaultAdapters::kPcieRevB);
  // Both arguments have bits above their 16. 0x1A408 is cut to 0xA408 and 0xFFFF0061 to 0x0061,
  // which gives the command 0xD2040061.
  WriteGphyOcp(0x1A408, 0xFFFF0061u);
  auto sent = Sends(8);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].data, MacRequest(0xB8, 0x80000000u | (0xA408u / 2) << 16 | 0x0061));
  EXPECT_EQ(ReadPhyUshort(4), 0x0061);
  // The address is cut to 0xFFFF and halved to 0x7FFF, so even an argument of all ones cannot set
  // the write flag.
  EXPECT_EQ(lanoric::phy::OcpReadCommand(0xFFFFFFFFu), 0x7FFF0000u);
  EXPECT_EQ(lanoric::phy::OcpWriteCommand(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
  // Bit 16 of the value would fall into the address field; it is dropped and only the write flag
  // remains.
  EXPECT_EQ(lanoric::phy::OcpWriteCommand(0, 0x00010000u), 0x80000000u);
}

// The polls: after the first read at most 1000 more, each after 1 ms on the
// virtual clock; they stop as soon as the flag says so.
TEST_F(PhyAccessTest, OcpPollsAreBoundedOnTheVirtualClock) {
  // With andLater false only the first answer is altered, so the second look succeeds after a
  // single sleep. With it true the wait runs to its limit of 1000.
  struct Case {
    bool write;
    bool andLater;    // the flag never turns
    size_t sleeps;
  };
  for (const Case& c : {Case{false, true, 1000}, Case{false, false, 1}, Case{true, true, 1000}, Case{true, false, 1}}) {
    SCOPED_TRACE(testing::Message() << c.write << c.andLater);
    // The top byte of the value is at 8 header + 2 offset + 2 width + 3 = 15. The altered byte is
    // the "not yet" state of each direction: 0x80 keeps a write pending, 0x00 keeps a read without
    // data.
    Select(DefaultAdapters::kPcieRevB);
    // Byte 15 of the answer is the top of the value: the flag.
    machine().Faults().CorruptDriverReply(kQuery, kMacRead, 1, c.andLater, 15,
                                          {static_cast<uint8_t>(c.write ? 0x80 : 0x00)});
    const uint64_t before = machine().Clock().NowMs();
    if (c.write) {
      WriteGphyOcp(0xA5D0, 2);
    } else {
      // Only the flag byte was altered, so the low 16 bits are still the register's. A read that
      // runs out of polls returns them like any other.
      EXPECT_EQ(ReadGphyOcp(0xA408), 0x01E1);
    }
    EXPECT_EQ(Sleeps(), c.sleeps);
    // Virtual time advances by exactly the number of sleeps, so each one lasts 1 ms and nothing
    // else in the call takes time.
    EXPECT_EQ(machine().Clock().NowMs() - before, c.sleeps);
    size_t reads = 0;
    for (uint32_t oid : Oids()) reads += oid == kMacRead;
    // One look comes before the first sleep, hence one read more than there are sleeps.
    EXPECT_EQ(reads, c.sleeps + 1);
  }
}

TEST_F(PhyAccessTest, OcpReadsThatFail) {
  Select(DefaultAdapters::kPcieRevB);
  // With each read failing, ReadGphyOcp does not give up early: it goes through all 1000 waits and
  // then returns 0.
  machine().Faults().FailDriverRequestsFrom(kQuery, kMacRead, 1, 31);
  EXPECT_EQ(ReadGphyOcp(0xA408), 0) << "nothing was read";
  EXPECT_EQ(Sleeps(), 1000u);
  Select(DefaultAdapters::kPcieRevB);
  // The flag stays set in each answer, so only the failing third read can end the wait: read,
  // sleep, read, sleep, failed read makes two sleeps.
  machine().Faults().CorruptDriverReply(kQuery, kMacRead, 1, true, 15, {0x80});
  machine().Faults().FailDriverRequest(kQuery, kMacRead, 3, 31);
  WriteGphyOcp(0xA5D0, 2);
  EXPECT_EQ(Sleeps(), 2u) << "a failed read ends the wait";
}

// ------------------------------------------------------- diagnostics, EPHY

TEST_F(PhyAccessTest, DiagnosticModeRequestsCarryFourBytesAndNoEnable) {
  Select(DefaultAdapters::kPcieRevA);
  EXPECT_EQ(API_PHYDiagStart(), 1);
  EXPECT_EQ(API_PHYDiagEnd(), 1);
  auto sent = Sends(4);
  // Two calls, two requests: neither sends an enable first.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].oid, 0xFF4A400Bu);
  EXPECT_EQ(sent[1].oid, 0xFF4A400Cu);
  EXPECT_EQ(sent[0].total, 4u + 16u);
  Select(DefaultAdapters::kUsb);
  EXPECT_EQ(API_PHYDiagStart(), 0) << "a USB miniport has no such request";
}

TEST_F(PhyAccessTest, WritePciePhyAndItsMessage) {
  Select(DefaultAdapters::kPcieRevA);
  EXPECT_EQ(API_WritePCIePhy(3, 0xABCD), 1);
  auto sent = Sends(4);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].oid, 0xFF4A401Eu);
  // Register and value are 16 bits each, low byte first. The single request above also shows that
  // no enable goes out.
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{3, 0, 0xCD, 0xAB}));
  EXPECT_TRUE(machine().MessageBoxes().empty());
  // Registers run from 0 to 30. The driver's refusal of 31 reaches the user as a message box,
  // which the successful write did not raise.
  EXPECT_EQ(API_WritePCIePhy(31, 1), 0) << "no register 31";
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Write EPHY fail");
}

// The dump is written to ephy.txt by relative name, so each test works in an empty directory of
// its own. The working directory belongs to the whole process; the process id in the name keeps
// test programs running side by side apart.
class EphyDumpTest : public PhyAccessTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("lanoric-ephy-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Remembered before the move, because TearDown needs a place to return to.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The process leaves the directory before it is removed, as some systems refuse to delete the
    // current one.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
    PhyAccessTest::TearDown();
  }
  // Gives an empty string for a missing file as well as for an empty one. Binary mode keeps the
  // line ends as they were written.
  static std::string File() {
    std::ifstream in("ephy.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir_, previous_;
};

TEST_F(EphyDumpTest, WritesOneLineForEachRegisterRead) {
  Select(DefaultAdapters::kPcieRevA);
  // Two registers get known values so that the lines can be checked: 0x1E is the last one dumped,
  // and a value of 0 must print as a single digit.
  ASSERT_EQ(API_WritePCIePhy(0x1E, 0x00F0), 1);
  ASSERT_EQ(API_WritePCIePhy(1, 0x0000), 1);
  ASSERT_EQ(API_DumpEphy(), 1);
  const std::string text = File();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 31);
  // Each line is register and value in hex, without prefix or padding.
  EXPECT_EQ(text.substr(0, 16), "0 a01\n1 0\n2 2a08") << text;
  EXPECT_NE(text.find("\n1e f0\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 6), "1e f0\n");
  auto oids = Oids();
  // The first two requests are the writes above. The dump adds one enable and a single read that
  // returns all 31 registers together.
  ASSERT_EQ(oids.size(), 4u);
  EXPECT_EQ(oids[2], kEnablePcie);
  EXPECT_EQ(oids[3], 0xFF4A401Bu);
  EXPECT_TRUE(machine().MessageBoxes().empty());
}

TEST_F(EphyDumpTest, FailedReadLeavesAnEmptyFileAndAMessage) {
  Select(DefaultAdapters::kPcieRevA);
  { std::ofstream("ephy.txt") << "old contents\n"; }
  // The file from the line above holds old text. Finding it empty afterwards shows that it is
  // truncated even when the read then fails.
  machine().Faults().FailDriverRequest(kQuery, 0xFF4A401B, 1, 31);
  EXPECT_EQ(API_DumpEphy(), 0);
  EXPECT_EQ(File(), "");
  ASSERT_EQ(machine().MessageBoxes().size(), 1u);
  EXPECT_EQ(machine().MessageBoxes()[0].text, u"Dump ehpy fail\n");
}

TEST_F(EphyDumpTest, NoFileNoRequest) {
  Select(DefaultAdapters::kPcieRevA);
  // A directory with the file's name makes opening the file fail. The export then returns 0 before
  // it talks to the driver, and without a message box.
  std::filesystem::create_directory("ephy.txt");
  EXPECT_EQ(API_DumpEphy(), 0);
  EXPECT_TRUE(Oids().empty());
  EXPECT_TRUE(machine().MessageBoxes().empty());
}

// Only the bytes the driver returned become lines, and never more than the
// 31 registers asked for.
TEST(EphyDumpTextTest, CoversWhatWasReturned) {
  uint8_t answer[64];
  for (int i = 0; i < 64; ++i) answer[i] = static_cast<uint8_t>(i);
  struct Case {
    uint32_t returned;
    size_t lines;
  };
  // Two bytes make one line, an odd last byte is dropped and 31 is the limit: 9 gives 4 lines and
  // 64 gives 31, not 32. The 1000 is larger than the array, so the limit also keeps the read
  // inside it.
  for (const Case& c : {Case{62, 31}, Case{64, 31}, Case{1000, 31}, Case{9, 4}, Case{0, 0}}) {
    SCOPED_TRACE(c.returned);
    const std::string text = lanoric::phy::EphyDumpText(answer, c.returned);
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.lines);
  }
  // Values are taken low byte first: bytes 00 01 give 100 and bytes 02 03 give 302.
  EXPECT_EQ(lanoric::phy::EphyDumpText(answer, 4), "0 100\n1 302\n");
}

}  // namespace

namespace {

// ------------------------------------------------- the link, by scenario

sim::Scenario ParsedOrFail(const std::string& text) {
  sim::Scenario scenario;
  std::string error;
  // A fatal assert cannot be used in a function that returns a value, so a parse failure is
  // recorded and the caller gets the scenario as it stands.
  EXPECT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
  return scenario;
}

TEST(PhyScenarioKeys, ParseIntoTheAdapter) {
  // Both lists become bit masks. With no line given, all six link modes are on, 0x3F; 1000half
  // alone is 0x10, and 100full with 10half is 0x09. For EEE, 100 is 0x2 and both speeds together
  // are 0x6.
  struct Case {
    const char* lines;
    uint16_t modes, eee;
    uint32_t autonegMs;
    bool ramCode;
  };
  const Case cases[] = {
      {"", 0x3F, 0x6, 3000, true},
      {"link_partner = 100full, 10half\n", 0x09, 0x6, 3000, true},
      {"link_partner = NONE\nlink_partner_eee = none\n", 0, 0, 3000, true},
      {"link_partner_eee = 100\nautoneg_ms = 250\nphy_ram_code = no\n", 0x3F, 0x2, 250, false},
      {"link_partner = 1000half\nlink_partner_eee = 1000,100\n", 0x10, 0x6, 3000, true},
      {"eee_wake_errors = 65535\n", 0x3F, 0x6, 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    sim::Scenario scenario = ParsedOrFail(std::string("[adapter]\nchip = rev-a\n") + c.lines);
    ASSERT_EQ(scenario.adapters.size(), 1u);
    EXPECT_EQ(scenario.adapters[0].linkPartnerModes, c.modes);
    EXPECT_EQ(scenario.adapters[0].linkPartnerEee, c.eee);
    EXPECT_EQ(scenario.adapters[0].autonegMs, c.autonegMs);
    EXPECT_EQ(scenario.adapters[0].phyRamCode, c.ramCode);
  }
  // The table has no column for this count, so it is checked apart. 65535 is the largest value
  // accepted; 65536 is among the refused lines below.
  EXPECT_EQ(ParsedOrFail("[adapter]\nchip = rev-a\neee_wake_errors = 65535\n").adapters[0].eeeWakeErrors, 65535u);
  struct Bad {
    const char* line;
    const char* error;
  };
  const Bad bad[] = {
      {"link_partner = 1000fd\n",
       "line 3: link_partner is none or a list of 1000full, 1000half, 100full, 100half, 10full, 10half"},
      {"link_partner = 100full,\n",
       "line 3: link_partner is none or a list of 1000full, 1000half, 100full, 100half, 10full, 10half"},
      {"link_partner_eee = 10\n", "line 3: link_partner_eee is none or a list of 1000, 100"},
      {"autoneg_ms = 600001\n", "line 3: bad number \"600001\" for autoneg_ms"},
      {"eee_wake_errors = 65536\n", "line 3: bad number \"65536\" for eee_wake_errors"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.line);
    sim::Scenario scenario;
    std::string error;
    EXPECT_FALSE(sim::ParseScenario(std::string("[adapter]\nchip = rev-a\n") + b.line, &scenario, &error));
    EXPECT_EQ(error, b.error);
  }
}

// A restart through register 0 drops the link for the scenario's time on the
// virtual clock, and it comes back at what the partner offers.
TEST_F(PhyAccessTest, RestartOnAMachineWhosePartnerOffers100) {
  // Select would install the default scenario, so this test builds and opens its own machine.
  sim::Scenario scenario = sim::DefaultScenario();
  scenario.adapters[0].linkPartnerModes = 0x09;  // 100 full, 10 half
  scenario.adapters[0].autonegMs = 500;
  Install(scenario);
  OpenAndList();
  ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  // The partner's abilities in the standard layout: 0x4000 acknowledge, 0x0100 for 100 full,
  // 0x0020 for 10 half and the selector 1 add up to 0x4121. Register 10 is 0 because the partner
  // offers no gigabit mode.
  EXPECT_EQ(ReadPhyUshort(5), 0x4121);
  EXPECT_EQ(ReadPhyUshort(10), 0);
  // 0x1340 includes 0x1000, negotiation enabled, and 0x0200, restart it; the restart bit is what
  // drops the link.
  ASSERT_EQ(WritePhyUshort(0, 0x1340), 1);
  EXPECT_EQ(ReadPhyUshort(1) & 0x0004, 0);
  // One millisecond short of the 500 set above, so the link must still be down; the next sleep of
  // 1 completes the time.
  os::Sleep(499);
  EXPECT_EQ(ReadPhyUshort(1) & 0x0004, 0) << "still negotiating";
  os::Sleep(1);
  // The link bit of register 1 latches a drop until it is read. This read takes the old state
  // away, and the next one shows the present link.
  ReadPhyUshort(1);  // the latched drop
  // 0x0020 says negotiation is complete and 0x0004 that the link is up.
  EXPECT_EQ(ReadPhyUshort(1) & 0x0024, 0x0024);
  EXPECT_EQ(ReadPhyUshort(5), 0x4121);
}

}  // namespace
