// The [wire] section: its keys, its errors, and what the machine makes of it
// (the device model's wire of each port, a cable's two ends, foreign frames
// on the clock).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

// Adapters are numbered from 0 in the order of their [adapter] sections: 0 and 1 are real chips,
// and 2 is the team's virtual adapter, which exists but may not have a wire. The tests append
// their own sections to this text, so the next [adapter] becomes number 3.
const char kTwoAdapters[] =
    "[adapter]\nchip = rev-a\n[adapter]\nchip = rev-b\n[adapter]\nkind = team-virtual\n"
    "[team]\nname = T\nmembers = 0, 1\nvirtual = 2\n";

// Every row is parsed behind the same two adapters and a team. The rows cover both sides of a rule
// where they can: adapter 2 exists but is virtual, while 7 does not exist, and the two get the
// same message.
TEST(ScenarioWireKeys, ValuesAreReadAndBadOnesRefused) {
  struct Case {
    std::string wires;
    std::string error;  // empty: parses
  } const cases[] = {
      {"[wire]\nadapter = 0\npartner = Echo\npartner_delay_ms = 20\n", ""},
      {"[wire]\nadapter = 0\npartner = peer-initiator\npartner_requests = 3\npartner_mac = 02:00:00:00:00:09\n", ""},
      {"[wire]\nadapter = 1\nloopback_plug = yes\ntransmitter = stalled\n", ""},
      {"[wire]\nadapter = 0\nforeign_frames = 10:ffffffffffff000000000001 0800; 20:ffffffffffff000000000001 0806\n", ""},
      {"[wire]\nadapter = 0\ncable_to = 1\n[wire]\nadapter = 1\ncable_to = 0\n", ""},
      {"[wire]\npartner = echo\n", "a [wire] needs adapter"},
      {"[wire]\nadapter = 0\npartner = loud\n", "partner is one of silent, echo, peer-responder, peer-initiator"},
      {"[wire]\nadapter = 0\ntransmitter = slow\n", "transmitter is one of working, stalled, failing"},
      {"[wire]\nadapter = 0\npartner_delay_ms = 600001\n", "bad number"},
      {"[wire]\nadapter = 0\nforeign_frames = 10:ffff\n", "a frame has 14 to 1514 bytes"},
      {"[wire]\nadapter = 0\nforeign_frames = ffffffffffff0000000000010800\n", "each frame is MS:HEX"},
      {"[wire]\nadapter = 2\n", "adapter 2 is not a PCI Express or USB adapter"},
      {"[wire]\nadapter = 7\n", "adapter 7 is not a PCI Express or USB adapter"},
      {"[wire]\nadapter = 0\n[wire]\nadapter = 0\n", "adapter 0 has a second [wire]"},
      {"[wire]\nadapter = 0\ncable_to = 0\n", "to itself is a loopback plug"},
      {"[wire]\nadapter = 0\ncable_to = 2\n", "cable_to 2 is not a PCI Express or USB adapter"},
      {"[wire]\nadapter = 0\nloop_fault = Corrupt\nloop_fault_at = phy, plug\nloopback_link = never\n", ""},
      {"[wire]\nadapter = 0\nloop_fault = lossy\n", "loop_fault is one of none, drop, zero, corrupt"},
      {"[wire]\nadapter = 0\nloop_fault_at = wire\n", "loop_fault_at is a list of mac, phy, plug"},
      {"[wire]\nadapter = 0\nloop_fault_at = ,\n", "loop_fault_at is a list of mac, phy, plug"},
      {"[wire]\nadapter = 0\nloopback_link = sometimes\n", "loopback_link is one of up, never"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wires);
    // A fresh scenario for each row keeps the wires of one row out of the next; otherwise a
    // repeated adapter = 0 could be taken for a second [wire].
    sim::Scenario scenario;
    std::string error;
    const bool ok = sim::ParseScenario(std::string(kTwoAdapters) + c.wires, &scenario, &error);
    // The rows that parse need their own branch, because searching for an empty text succeeds at
    // position 0 of whatever message there is and would prove nothing.
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      // The expected text may stand anywhere in the message, so the parser can put more around it
      // without breaking the rows.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// Adapters 0 and 3 both name adapter 1 as their far end. No adapter has two [wire] sections here,
// so the refusal comes from the shared cable end and not from the rule on second sections.
TEST(ScenarioWireKeys, ACableToAThirdAdapterIsRefused) {
  sim::Scenario scenario;
  std::string error;
  // The added adapter is number 3, since the common text already holds 0 to 2. It has to be a real
  // chip: a virtual one would be refused earlier for another reason.
  const std::string text = std::string(kTwoAdapters) + "[adapter]\nchip = rev-a\n" +
                           "[wire]\nadapter = 0\ncable_to = 1\n[wire]\nadapter = 3\ncable_to = 1\n";
  EXPECT_FALSE(sim::ParseScenario(text, &scenario, &error));
  EXPECT_NE(error.find("adapter 1 has a cable to two adapters"), std::string::npos) << error;
}

// The cable is written in the section of adapter 0 alone, and the test expects to find it at both
// ends of the installed machine. Adapter 1 has settings of its own, which show that filling in the
// far end does not overwrite them.
TEST(ScenarioWireKeys, TheMachineGivesEachPortItsWire) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::ParseScenario(std::string(kTwoAdapters) +
                                     "[wire]\nadapter = 0\ncable_to = 1\ntransmitter = failing\n"
                                     "[wire]\nadapter = 1\nloopback_plug = yes\npartner = echo\n"
                                     "foreign_frames = 250:ffffffffffff0000000000010800\n",
                                 &scenario, &error))
      << error;
  sim::Machine& machine = sim::InstallMachine(scenario);
  const nic::WireConfig& first = machine.Devices().adapters[0].config.wire;
  const nic::WireConfig& second = machine.Devices().adapters[1].config.wire;
  // The flag is checked apart from the number, because 0 is a valid adapter number: the far end
  // below has peerAdapter 0 and does have a cable.
  EXPECT_TRUE(first.peerSet);
  EXPECT_EQ(first.peerAdapter, 1u);
  EXPECT_EQ(first.transmitter, nic::TransmitterMode::Failing);
  // The far end leads back, and keeps what its own section says.
  EXPECT_TRUE(second.peerSet);
  EXPECT_EQ(second.peerAdapter, 0u);
  EXPECT_TRUE(second.loopbackPlug);
  EXPECT_EQ(second.partner, nic::PartnerMode::Echo);
  // The foreign frame arrives at its time, and is in the trace.
  machine.Clock().Advance(249);
  // At 249 ms, one millisecond before the time in the scenario, nothing may have arrived yet. The
  // next step of 1 ms reaches 250 exactly, so a frame that is early or late by one fails the test.
  EXPECT_TRUE(machine.Trace().OfKind("frame").empty());
  machine.Clock().Advance(1);
  const std::vector<sim::TraceEvent> frames = machine.Trace().OfKind("frame");
  // This must be an ASSERT, since the checks below index the first element and an empty list has
  // none.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].adapter, 1);
  EXPECT_EQ(frames[0].detail, "received");
  EXPECT_EQ(frames[0].text, "wire");
  EXPECT_EQ(frames[0].timeMs, 250u);
  // The 28 hex digits make 14 bytes: two addresses of 6 and a type of 2. That is also the shortest
  // frame the parser accepts.
  EXPECT_EQ(frames[0].input.size(), 14u);
}

// The scenario has no [wire] section at all, so these values are the defaults a port gets when
// nothing is said about it.
TEST(ScenarioWireKeys, WithoutAWireThePartnerIsSilentAndThereIsNoPlug) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::ParseScenario(kTwoAdapters, &scenario, &error)) << error;
  sim::Machine& machine = sim::InstallMachine(scenario);
  const nic::WireConfig& wire = machine.Devices().adapters[0].config.wire;
  EXPECT_EQ(wire.partner, nic::PartnerMode::Silent);
  EXPECT_FALSE(wire.loopbackPlug);
  EXPECT_FALSE(wire.peerSet);
  EXPECT_EQ(wire.transmitter, nic::TransmitterMode::Working);
}

// The loop faults reach the device model's wire, and strike only the loop
// points named.
TEST(ScenarioWireKeys, LoopFaultsReachTheModelAndStrikeTheNamedLoopPoints) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::ParseScenario(std::string(kTwoAdapters) +
                                     "[wire]\nadapter = 0\nloop_fault = zero\nloop_fault_at = plug\n"
                                     "loopback_link = never\n",
                                 &scenario, &error))
      << error;
  // One section gives one entry in the list. The parsed values are checked first and the device
  // model's after the install, so a failure tells whether the parser or the machine lost the
  // setting.
  ASSERT_EQ(scenario.wires.size(), 1u);
  EXPECT_EQ(scenario.wires[0].loopFault, sim::WireSpec::LoopFault::Zero);
  // Equality with the single plug constant also shows that the other loop points, mac and phy,
  // were not added.
  EXPECT_EQ(scenario.wires[0].loopFaultAt, nic::kLoopFaultAtPlug);
  EXPECT_TRUE(scenario.wires[0].loopbackLinkNever);
  sim::Machine& machine = sim::InstallMachine(scenario);
  const nic::WireConfig& wire = machine.Devices().adapters[0].config.wire;
  EXPECT_EQ(wire.loopFault, nic::LoopFault::Zero);
  EXPECT_EQ(wire.loopFaultAt, nic::kLoopFaultAtPlug);
  EXPECT_TRUE(wire.loopbackLinkNever);
}

}  // namespace
