// Work handed to the machine before it exists (the library's load hook) runs
// once, on the machine built next, with that machine in place.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace {

int runs = 0;
int startupsSeen = -1;

// What the load hook does: start Windows Sockets on the machine.
void StartSockets() {
  ++runs;
  os::WSADATA data{};
  if (os::WSAStartup(0x0101, &data) == 0) startupsSeen = sim::CurrentMachine().WinsockStartups();
}

class FirstBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::DiscardMachine();
    runs = 0;
    startupsSeen = -1;
  }
  void TearDown() override { sim::DiscardMachine(); }
};

TEST_F(FirstBuild, WaitsForTheMachineAndRunsOnceOnIt) {
  struct Case {
    const char* name;
    sim::Machine& (*build)();
  };
  const Case cases[] = {
      {"built at first use", []() -> sim::Machine& { return sim::CurrentMachine(); }},
      {"installed", []() -> sim::Machine& { return sim::InstallMachine(sim::EmptyScenario()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DiscardMachine();
    runs = 0;
    startupsSeen = -1;
    sim::RunWhenMachineBuilt(StartSockets);
    EXPECT_EQ(runs, 0) << "ran before there was a machine";
    sim::Machine& machine = c.build();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(startupsSeen, 1);
    EXPECT_EQ(machine.WinsockStartups(), 1) << "the work ran on another machine";
    // Later uses and later machines do not run it again.
    sim::CurrentMachine();
    sim::Machine& next = sim::InstallMachine(sim::EmptyScenario());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(next.WinsockStartups(), 0);
  }
}

TEST_F(FirstBuild, RunsAtOnceWhenTheMachineExists) {
  sim::Machine& machine = sim::InstallMachine(sim::EmptyScenario());
  sim::RunWhenMachineBuilt(StartSockets);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(machine.WinsockStartups(), 1);
  sim::InstallMachine(sim::EmptyScenario());
  EXPECT_EQ(runs, 1);
}

}  // namespace
