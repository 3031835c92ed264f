// A machine for the adapter-information tests: the default scenario, changed
// as a test needs, on a Windows release, with one adapter selected; and the
// OID requests the library sent, decoded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "sim/scenario.h"
#include "support/machine_fixture.h"

namespace info_testing {

inline constexpr uint32_t kQueryOid = 0x12C804;

// One OID query as the driver saw it.
struct OidQuery {
  uint32_t oid;
  std::vector<uint8_t> data;  // the data field (the spare bytes after it left out)
  uint32_t result;
  uint64_t timeMs;
};

// A PHY request {page, register, value} sent with `oid`.
struct PhyRequest {
  uint32_t oid;
  uint16_t page, reg, value;
};

class InfoTest : public testing_support::MachineTest {
 protected:
  static constexpr uint32_t kPcie = testing_support::DefaultAdapters::kPcieRevA;
  static constexpr uint32_t kPcieRevB = testing_support::DefaultAdapters::kPcieRevB;
  static constexpr uint32_t kUsb = testing_support::DefaultAdapters::kUsb;

  // The default machine on `release` with `change` applied, adapter
  // `adapter` selected; the mark is set after the selection.
  void Start(const std::function<void(sim::Scenario&)>& change = nullptr, const char* release = "win10",
             uint32_t adapter = kPcie) {
    sim::Scenario scenario = sim::DefaultScenario();
    ASSERT_TRUE(sim::ApplyWindowsRelease(release, &scenario.os));
    vista_ = std::string(release) != "xp" && std::string(release) != "2003";
    if (change) change(scenario);
    Install(scenario);
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(static_cast<int>(adapter)), 1);
    Mark();
  }
  void StartWithChip(const char* chip, const char* release = "win10") {
    Start([chip](sim::Scenario& s) { s.adapters[0].chip = chip; }, release);
  }
  void Mark() {
    mark_ = TraceMark();
    startMs_ = machine().Clock().NowMs();
  }
  uint64_t ElapsedMs() { return machine().Clock().NowMs() - startMs_; }

  // The OID queries since the mark, with `dataBytes` of data each (0: all
  // the request holds after its header).
  std::vector<OidQuery> Queries() const {
    std::vector<OidQuery> queries;
    const size_t header = vista_ ? 8 : 4;
    for (const sim::TraceEvent& e : RequestsSince(mark_)) {
      if (e.code != kQueryOid || e.input.size() < header) continue;
      queries.push_back(OidQuery{e.oid, std::vector<uint8_t>(e.input.begin() + header, e.input.end()), e.result,
                                 e.timeMs});
    }
    return queries;
  }
  std::vector<OidQuery> QueriesOf(uint32_t oid) const {
    std::vector<OidQuery> matching;
    for (const OidQuery& q : Queries()) {
      if (q.oid == oid) matching.push_back(q);
    }
    return matching;
  }
  // The PHY requests (any of `oids`) since the mark, in order.
  std::vector<PhyRequest> PhyRequests(const std::vector<uint32_t>& oids) const {
    std::vector<PhyRequest> requests;
    for (const OidQuery& q : Queries()) {
      if (std::find(oids.begin(), oids.end(), q.oid) == oids.end() || q.data.size() < 6) continue;
      auto half = [&](size_t at) { return static_cast<uint16_t>(q.data[at] | q.data[at + 1] << 8); };
      requests.push_back(PhyRequest{q.oid, half(0), half(2), half(4)});
    }
    return requests;
  }

  bool vista_ = true;
  size_t mark_ = 0;
  uint64_t startMs_ = 0;
};

}  // namespace info_testing
