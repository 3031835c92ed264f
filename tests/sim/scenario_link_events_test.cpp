// The far end of the cables on the timeline: [link_event] sections and the
// mdix key, what the PHY's link does with them on the virtual clock, and the
// link views the miniport answers from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/driver_contract.h"
#include "sim/machine.h"
#include "sim/nic/device_model.h"
#include "sim/scenario.h"

namespace {

namespace dc = driver_contract;

// Both adapters negotiate for 1000 ms, so a link that changes at 5000 on the virtual clock can be
// back at 6000 at the earliest.
const char kTwoAdapters[] =
    "[adapter]\nchip = rev-a\nautoneg_ms = 1000\n"
    "[adapter]\nchip = rev-b\nautoneg_ms = 1000\n";

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. After a parse error the test is marked failed but runs on with whatever the scenario then
// holds.
sim::Scenario Parse(const std::string& text) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
  return scenario;
}

// Speed in Mbit/s, 0 while down.
uint32_t LinkSpeed(sim::Machine& machine, uint32_t slot) {
  uint32_t speed = 0;
  // The returned flag decides, not the stored speed: a link that is down gives 0 whatever was
  // written to speed.
  return nic::PhyLinkStatus(machine.Devices(), machine.Devices().adapters[slot], &speed, nullptr) ? speed : 0;
}

TEST(ScenarioLinkEvents, ChangesApplyInTimeOrderOnTheVirtualClock) {
  // The event for 7000 stands first in the text and the two for 5000 follow it, so the order
  // checked below cannot come from the file alone.
  const sim::Scenario scenario = Parse(std::string(kTwoAdapters) +
                                       "[link_event]\nat_ms = 7000\nadapter = 0\ncable = plugged\n"
                                       "link_partner = 100full, 10full\n"
                                       "[link_event]\nat_ms = 5000\nadapter = 0\ncable = unplugged\n"
                                       "[link_event]\nat_ms = 5000\nadapter = 1\nlink_partner = 10half\n");
  ASSERT_EQ(scenario.linkEvents.size(), 3u);
  EXPECT_EQ(scenario.linkEvents[0].atMs, 5000u);
  EXPECT_EQ(scenario.linkEvents[0].adapter, 0) << "same time: file order";
  EXPECT_EQ(scenario.linkEvents[1].adapter, 1);
  EXPECT_EQ(scenario.linkEvents[2].atMs, 7000u);
  EXPECT_EQ(scenario.linkEvents[2].partnerModes, nic::kLinkMode100Full | nic::kLinkMode10Full);

  sim::Machine machine(scenario);
  struct Step {
    uint64_t atMs;
    uint32_t speed0, speed1;
  };
  // Changes are probed at the millisecond they are due, mostly with a probe just before. Adapter 0
  // loses its cable at 5000, gets it back at 7000 and is up at 8000 with 100, the better of its
  // partner's two modes. Adapter 1 keeps its cable, but the new partner at 5000 costs it the link
  // until 6000, when it comes back with 10.
  const Step kSteps[] = {
      {4999, 1000, 1000}, {5000, 0, 0},     // pulled; adapter 1 renegotiates
      {5999, 0, 0},       {6000, 0, 10},    // the new partner after the negotiation time
      {7000, 0, 10},      {7999, 0, 10},    // plugged in: negotiating
      {8000, 100, 10},    {60000, 100, 10},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.atMs);
    // Advance takes a distance, not a time, so the current time is subtracted. The steps must stay
    // in ascending order: atMs is unsigned, and a step back would wrap to a huge distance.
    machine.Clock().Advance(step.atMs - machine.Clock().NowMs());
    EXPECT_EQ(LinkSpeed(machine, 0), step.speed0);
    EXPECT_EQ(LinkSpeed(machine, 1), step.speed1);
  }
}

// A cable pulled stays pulled when the card is reset; `link = down` is a
// cable that a later event plugs in, and the partner is there.
TEST(ScenarioLinkEvents, TheCableOutlastsACardResetAndLinkDownCanBePluggedIn) {
  sim::Machine machine(Parse("[adapter]\nchip = rev-a\nlink = down\nautoneg_ms = 500\n"
                             "link_partner = 100full\n"
                             "[link_event]\nat_ms = 1000\nadapter = 0\ncable = plugged\n"));
  // One millisecond short of the event at 1000. The next advance, 501, leads to 1500, which is the
  // event plus the 500 ms of negotiation, so the link is expected at the first moment it can be
  // up.
  machine.Clock().Advance(999);
  EXPECT_EQ(LinkSpeed(machine, 0), 0u);
  machine.Clock().Advance(501);
  EXPECT_EQ(LinkSpeed(machine, 0), 100u);
  machine.SetCablePlugged(0, false);
  // Taking the adapter away and bringing it back is the card reset. The 10000 ms that follow are
  // twenty times the negotiation time, so a link still down is down for want of a cable and not
  // because it is negotiating.
  machine.SetAdapterPresent(0, false);
  machine.SetAdapterPresent(0, true);
  machine.Clock().Advance(10000);
  EXPECT_EQ(LinkSpeed(machine, 0), 0u) << "no cable after the reset";
  machine.SetCablePlugged(0, true);
  machine.Clock().Advance(500);
  EXPECT_EQ(LinkSpeed(machine, 0), 100u);
  // A new partner that answers is at the end of a plugged cable.
  machine.SetCablePlugged(0, false);
  // The cable was just pulled and is not plugged in by a call of its own: naming a partner with at
  // least one mode does that too.
  machine.SetLinkPartner(0, nic::kLinkMode10Full);
  machine.Clock().Advance(500);
  EXPECT_EQ(LinkSpeed(machine, 0), 10u);
  // No mode bits at all means a partner that does not answer, and the link that was up at 10 goes
  // down.
  machine.SetLinkPartner(0, 0);
  machine.Clock().Advance(500);
  EXPECT_EQ(LinkSpeed(machine, 0), 0u) << "nothing answers";
}

TEST(ScenarioLinkEvents, BadSectionsAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case kCases[] = {
      {"[link_event]\nadapter = 0\ncable = unplugged\n", "line 3: a link event needs at_ms"},
      {"[link_event]\nat_ms = 1\ncable = unplugged\n", "line 3: a link event needs an adapter"},
      {"[link_event]\nat_ms = 1\nadapter = 0\n", "line 3: a link event changes the cable, the link partner or both"},
      {"[link_event]\nat_ms = 1\nadapter = 0\ncable = loose\n", "line 6: cable is plugged or unplugged"},
      {"[link_event]\nat_ms = 1\nadapter = 0\nlink_partner = 2500full\n",
       "line 6: link_partner is none or a list of 1000full, 1000half, 100full, 100half, 10full, 10half"},
      {"[link_event]\nat_ms = 1\nadapter = 5\ncable = plugged\n", "line 5: adapter 5 is not an adapter"},
      {"[adapter]\nkind = team-virtual\n[link_event]\nat_ms = 1\nadapter = 1\ncable = plugged\n",
       "line 7: adapter 1 is not a PCI Express or USB adapter"},
      {"[link_event 2]\nat_ms = 1\n", "line 3: [link_event] takes no name"},
      {"[link_event]\nat_ms = -1\nadapter = 0\ncable = plugged\n", "line 4: bad number \"-1\" for at_ms"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    sim::Scenario scenario;
    std::string error;
    EXPECT_FALSE(sim::ParseScenario(std::string("[adapter]\nchip = rev-a\n") + c.text, &scenario, &error));
    EXPECT_EQ(error, c.error);
  }
}

// The miniport's link views: the media state, the NDIS 6 link state record
// and PHY register 17's crossover bit all follow the one link.
TEST(ScenarioLinkEvents, MediaStateLinkStateRecordAndCrossoverFollowTheLink) {
  sim::Machine machine(Parse("[adapter]\nchip = rev-b\nmdix = yes\nautoneg_ms = 100\n"
                             "link_partner = 100half, 10half\n"));
  nic::DeviceModel& model = machine.Devices();
  auto query = [&](uint32_t oid, uint32_t length) {
    // Filled with 0xCD so that a byte the query leaves unwritten does not pass for a zero field.
    std::vector<uint8_t> data(length, 0xCD);
    uint32_t written = 0;
    EXPECT_EQ(nic::MiniportQueryOid(model, 0, oid, data.data(), length, &written), nic::kOk);
    EXPECT_EQ(written, length);
    return data;
  };
  // Fields are stored low byte first. For 64 bits the upper word is widened before the shift,
  // since shifting a 32-bit value by 32 is undefined.
  auto u32 = [](const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | d[at + 3] << 24);
  };
  auto u64 = [&](const std::vector<uint8_t>& d, size_t at) { return u32(d, at) | uint64_t{u32(d, at + 4)} << 32; };
  // Returns bit 6 of register 17 on page 0 as 0 or 1, read afresh at each call so that it can be
  // compared before and after the cable is pulled.
  auto mdix = [&] {
    uint16_t value = 0;
    EXPECT_TRUE(nic::PhyReadPaged(model, model.adapters[0], 0, 17, &value));
    return (value >> 6) & 1;
  };

  // The clock has not moved, so the link is up from the machine's start without waiting out
  // autoneg_ms. Of the partner's modes, 100half and 10half, the faster is in use: 100000000 bit/s
  // in both directions.
  std::vector<uint8_t> record = query(dc::OID_GEN_LINK_STATE, 40);
  EXPECT_EQ(record[0], 0x80);
  EXPECT_EQ(record[1], 1);
  EXPECT_EQ(record[2] | record[3] << 8, 40);
  EXPECT_EQ(u32(record, 4), 1u) << "connected";
  EXPECT_EQ(u32(record, 8), 1u) << "half duplex";
  EXPECT_EQ(u64(record, 16), 100000000u);
  EXPECT_EQ(u64(record, 24), 100000000u);
  EXPECT_EQ(u32(record, 36), 7u) << "negotiated";
  // The two views number the states differently: connected is 1 in the record and 0 here,
  // disconnected is 2 in the record and 1 here.
  EXPECT_EQ(u32(query(dc::OID_GEN_MEDIA_CONNECT_STATUS, 4), 0), 0u);
  EXPECT_EQ(mdix(), 1);

  // Pulling the cable shows at once, with no advance of the clock; negotiation delays just the way
  // up.
  machine.SetCablePlugged(0, false);
  record = query(dc::OID_GEN_LINK_STATE, 40);
  EXPECT_EQ(u32(record, 4), 2u) << "disconnected";
  EXPECT_EQ(u32(record, 8), 0u);
  // Without a link the speed is all ones rather than 0, while duplex and the negotiated flags go
  // to 0.
  EXPECT_EQ(u64(record, 16), ~uint64_t{0});
  EXPECT_EQ(u32(record, 36), 0u);
  EXPECT_EQ(u32(query(dc::OID_GEN_MEDIA_CONNECT_STATUS, 4), 0), 1u);
  EXPECT_EQ(mdix(), 0) << "no crossover without a link";

  // The record is too big for a short buffer, and unknown to NDIS 5.
  std::vector<uint8_t> shortBuffer(39);
  uint32_t written = 0;
  // 39 is one byte less than the record's 40, the nearest length that must be refused.
  EXPECT_EQ(nic::MiniportQueryOid(model, 0, dc::OID_GEN_LINK_STATE, shortBuffer.data(), 39, &written),
            nic::kErrorInsufficientBuffer);
  sim::Machine xp(Parse("[machine]\nos = xp\n[adapter]\nchip = rev-b\n"));
  // The full 40 bytes, so that a short buffer cannot be the reason for the refusal.
  std::vector<uint8_t> data(40);
  EXPECT_EQ(nic::MiniportQueryOid(xp.Devices(), 0, dc::OID_GEN_LINK_STATE, data.data(), 40, &written),
            nic::kErrorNotSupported);
}

}  // namespace
