// The loopback self-tests on the device model: the driver's loopback count,
// the PHY loopback, the simple MDI loopback, the DMA block and FIFO tests
// and the interrupt test in loopback. Each passes on every chip row that has
// it and fails for each loop fault it is meant to find, by scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hw/chip_type.h"
#include "selftest/phy_loopback_sequences.h"
#include "selftest/selftest_fixture.h"

namespace {

using namespace selftest_testing;
namespace st = lanoric::selftest;

using WireMutate = std::function<void(sim::WireSpec&)>;
using AdapterMutate = std::function<void(sim::AdapterSpec&)>;

class LoopbackTests : public SelfTestMachine {
 protected:
  // Adapter `adapter` (adapter 0 of `chip`), its [wire] changed by `wire`.
  void StartWith(const char* chip, int adapter, const WireMutate& wire, const Mutate& mutate = {},
                 const char* release = "win10") {
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    scenario.adapters[0].chip = chip;
    if (mutate) mutate(scenario.adapters[static_cast<size_t>(adapter)]);
    if (wire) {
      sim::WireSpec spec;
      spec.adapter = adapter;
      wire(spec);
      scenario.wires.push_back(spec);
    }
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(adapter), 1);
    adapter_ = adapter;
  }

  uint32_t Filter() { return machine().Devices().io.paths[adapter_].packetFilter; }

  // Runs `call` with its printed lines swallowed.
  int Quiet(int (*call)()) {
    int result = -1;
    Printed([&] { result = call(); });
    return result;
  }

  std::vector<sim::TraceEvent> Writes(size_t mark) {
    std::vector<sim::TraceEvent> writes;
    for (const sim::TraceEvent& e : EventsSince(mark)) {
      if (e.kind == "file_write") writes.push_back(e);
    }
    return writes;
  }
};

// A chip type that has a PHY loopback sequence.
bool HasPhyLoopback(int chip) { return st::SequenceFor(st::EnterPhyLoopbackRows(), chip) != nullptr; }

struct NamedTest {
  const char* name;
  int (*call)();
};
const NamedTest kTests[] = {
    {"API_LoopbackTest", API_LoopbackTest}, {"API_PHYLoopbackTest", API_PHYLoopbackTest},
    {"API_DMABlockTest", API_DMABlockTest}, {"API_FIFOTest", API_FIFOTest},
    {"CDMISRTest", CDMISRTest},
};

// ------------------------------------------------------------ every chip

TEST_F(LoopbackTests, EveryChipRowWithALoopbackPassesEveryTestAndLeavesTheLoopAndTheFilterAsTheyWere) {
  size_t chipsRun = 0;
  for (uint32_t i = 0; i < nic::ChipVariantCount(); ++i) {
    const nic::ChipVariant* variant = nic::ChipVariantAt(i);
    if (variant->kind != nic::AdapterKind::PciExpress) continue;
    StartWith(variant->name, kAdapter0, {});
    const int chip = GetChipType();
    if (!HasPhyLoopback(chip)) continue;
    ++chipsRun;
    for (const NamedTest& test : kTests) {
      SCOPED_TRACE(std::string(variant->name) + " (chip type " + std::to_string(chip) + ") " + test.name);
      EXPECT_EQ(Quiet(test.call), 1);
      EXPECT_FALSE(nic::PhyLoopbackActive(Model())) << "the PHY stays in loopback";
      EXPECT_FALSE(nic::FramePath(machine().Devices(), adapter_)->markers.phyLoopback);
      EXPECT_FALSE(Model().selfTest.loopback.running) << "the driver's loopback stays on";
      EXPECT_NE(Filter(), 0u) << "the receive filter is left closed";
    }
  }
  // Every PCI Express row but the four of unknown or loop-less chip types.
  EXPECT_GE(chipsRun, nic::ChipVariantCount() - 5);
}

// ------------------------------------------------- faults, by family

struct Fault {
  const char* name;
  WireMutate wire;
  AdapterMutate adapter;
  // Expected results in the order of kTests.
  int expected[5];
};

const Fault kFaults[] = {
    {"healthy", [](sim::WireSpec&) {}, {}, {1, 1, 1, 1, 1}},
    {"loop drops frames", [](sim::WireSpec& w) { w.loopFault = sim::WireSpec::LoopFault::Drop; }, {}, {0, 0, 0, 0, 1}},
    {"loop zeroes frames", [](sim::WireSpec& w) { w.loopFault = sim::WireSpec::LoopFault::Zero; }, {}, {0, 0, 0, 0, 1}},
    {"loop corrupts frames", [](sim::WireSpec& w) { w.loopFault = sim::WireSpec::LoopFault::Corrupt; }, {},
     {0, 0, 0, 0, 1}},
    {"transmitter stalls", [](sim::WireSpec& w) { w.transmitter = sim::WireSpec::Transmitter::Stalled; }, {},
     {0, 0, 0, 0, 1}},
    {"link never comes up", [](sim::WireSpec& w) { w.loopbackLinkNever = true; },
     [](sim::AdapterSpec& a) { a.linkUp = false; }, {0, 0, 0, 0, 0}},
    {"interrupts never fire", {}, [](sim::AdapterSpec& a) { a.interruptsFire = false; }, {1, 1, 1, 1, 0}},
};

TEST_F(LoopbackTests, EachTestPassesOnEveryFamilyAndFailsForTheFaultsItFinds) {
  for (const Family& family : kFamilies) {
    for (const Fault& fault : kFaults) {
      StartWith(family.chip, family.adapter, fault.wire, fault.adapter);
      const int chip = GetChipType();
      const bool usb = family.adapter == kUsbAdapter;
      for (size_t t = 0; t < std::size(kTests); ++t) {
        SCOPED_TRACE(std::string(family.name) + ", " + fault.name + ": " + kTests[t].name);
        int expected = fault.expected[t];
        // The USB adapter has no PHY loopback sequence (chip type 0) and its
        // driver keeps no interrupt count: only the driver's loopback test
        // runs there.
        if (usb && t != 0) expected = 0;
        if (!usb) {
          ASSERT_TRUE(HasPhyLoopback(chip));
        }
        EXPECT_EQ(Quiet(kTests[t].call), expected);
        EXPECT_FALSE(nic::PhyLoopbackActive(Model()));
      }
    }
  }
}
}  // namespace
