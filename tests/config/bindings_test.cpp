// The binding checks, unbind and rebind through the bind tool on the
// simulated machine: the command lines, the bytes of every work file, the
// effect on the protocol driver's binding list and the IP helper, and the
// inputs the checks must not act on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "config/bindings.h"
#include "config/tool_runner.h"
#include "config/work_directory.h"
#include "sim/machine.h"
#include "sim/netcfg_model.h"
#include "sim/scenario.h"
#include "sim/text.h"
#include "sim/tool_models.h"
#include "support/machine_fixture.h"
#include "util/process_state.h"

namespace {

using testing_support::MachineTest;
using testing_support::WorkDirectory;

// The simulator gives these GUIDs to the first and second adapter when the scenario names none, so
// they depend on the order of the [adapter] sections.
constexpr char kGuid0[] = "{7D2E0000-4E4C-4D00-8000-000000000001}";
constexpr char kGuid1[] = "{7D2E0000-4E4C-4D00-8000-000000000002}";

// Uses EXPECT because ASSERT needs a function returning void. After a parse error the test is
// marked failed but goes on with whatever was parsed.
sim::Scenario Parse(const std::string& text) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
  return scenario;
}

// Two controllers bound to everything, on the given Windows release.
std::string TwoAdapters(const std::string& os = "win10") {
  return "[machine]\nos = " + os + "\n[adapter]\nchip = rev-a\n[adapter]\nchip = rev-b\n";
}

std::u16string U16(const std::string& text) { return sim::Utf8ToUtf16(text); }

// Tests call Start() first, then SelectFirst() or OpenAndList(), and only then the binding
// functions. Results are read in three places: the tool's command lines, the files in the work
// directory, and the simulated binding paths.
class BindingsTest : public MachineTest {
 protected:
  sim::Machine& Start(const std::string& scenarioText) {
    sim::Machine& machine = Install(Parse(scenarioText));
    machine.Trace().SetCapacity(sim::Trace::kUnbounded);
    return machine;
  }
  // A failed ASSERT in here leaves only this helper. The calling test is marked failed but
  // continues.
  void SelectFirst() {
    OpenAndList();
    ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  }
  // The command lines of the processes started from now on.
  size_t ProcessMark() { return sim::Processes(machine()).Started().size(); }
  // The mark is an index into the machine's list of started processes, so it must be taken after
  // the Start() whose machine is being watched.
  std::vector<std::string> CommandsSince(size_t mark) {
    std::vector<std::string> lines;
    const auto& started = sim::Processes(machine()).Started();
    for (size_t i = mark; i < started.size(); ++i) lines.push_back(sim::Utf16ToUtf8(started[i]->run.commandLine));
    return lines;
  }
  bool PathEnabled(const char16_t* owner, const char* guid) {
    const sim::NetBindingPath* path = machine().NetCfg().FindPath(owner, U16(guid));
    // A path that does not exist fails the test as well as returning false, so
    // EXPECT_FALSE(PathEnabled(...)) cannot pass merely because the path is missing.
    EXPECT_NE(path, nullptr) << sim::Utf16ToUtf8(owner) << " " << guid;
    return path != nullptr && path->enabled;
  }
  bool InIpHelper(const char* guid) {
    for (const sim::IpAdapterFact& fact : machine().IpAdapters()) {
      if (fact.adapterName == guid) return true;
    }
    return false;
  }
  // Adapters the protocol driver lists now.
  uint32_t ListedAdapters() {
    // Lists into a local structure so that the fixture's own list() is not overwritten. A failed
    // call counts as no adapters.
    AdapterList fresh{};
    if (API_GetAdapterList_W(&fresh) != 1) return 0;
    return fresh.AdapterCount;
  }

  // Lives as long as the test, not as long as one machine, so files of an earlier block are still
  // there after a second Start().
  WorkDirectory dir_;
};

TEST_F(BindingsTest, UnbindAndRebindTheCurrentAdapterEndToEnd) {
  Start(TwoAdapters());
  SelectFirst();
  ASSERT_TRUE(InIpHelper(kGuid0));
  const size_t mark = ProcessMark();

  ASSERT_EQ(Unbind_Ptl(), 1);
  const std::string g0 = kGuid0;
  // The order is fixed: "/sb" writes all paths to pt.txt, one "/cb" per candidate path of the
  // current adapter asks whether it is bound, and a single "/mub" then unbinds everything in
  // newubnd.txt. The diagnostic protocol's own path is never asked about.
  EXPECT_EQ(CommandsSince(mark), (std::vector<std::string>{
                                     "kwnbind.exe /sb /b pt.txt",
                                     "kwnbind.exe /cb /b ms_tcpip /b2 ms_tcpip->" + g0 + " /b3 bsts.txt",
                                     "kwnbind.exe /cb /b ms_tcpip6 /b2 ms_tcpip6->" + g0 + " /b3 bsts.txt",
                                     "kwnbind.exe /mub /b newubnd.txt",
                                 }));
  for (const auto& process : sim::Processes(machine()).Started()) {
    EXPECT_TRUE(process->run.Hidden()) << sim::Utf16ToUtf8(process->run.commandLine);
  }
  // The work files, byte for byte.
  EXPECT_EQ(dir_.Read("ubndis.txt"),
            "/ub /b ms_tcpip /b2 ms_tcpip->" + g0 + "\n/ub /b ms_tcpip6 /b2 ms_tcpip6->" + g0 + "\n");
  EXPECT_EQ(dir_.Read("bndis.txt"),
            "/pb /b ms_tcpip /b2 ms_tcpip->" + g0 + "\n/pb /b ms_tcpip6 /b2 ms_tcpip6->" + g0 + "\n");
  EXPECT_EQ(dir_.Read("chkbndisf.txt"), "/cb /b ms_tcpip /b2 ms_tcpip->" + g0 + " /b3 bsts.txt\n/cb /b ms_tcpip6 /b2 ms_tcpip6->" +
                                            g0 + " /b3 bsts.txt\n");
  // The conversion drops the switches: "/ub /b ms_tcpip /b2 X" becomes "ms_tcpip X". These lines
  // end in two carriage returns and a line feed, unlike the scripts, which end in a plain line
  // feed.
  EXPECT_EQ(dir_.Read("newubnd.txt"), "ms_tcpip ms_tcpip->" + g0 + "\r\r\nms_tcpip6 ms_tcpip6->" + g0 + "\r\r\n");
  EXPECT_EQ(dir_.Read("newbind.txt"), dir_.Read("newubnd.txt"));

  // TCP/IP is gone from the adapter, the diagnostic protocol stays; the
  // other adapter keeps everything.
  EXPECT_FALSE(PathEnabled(u"ms_tcpip", kGuid0));
  EXPECT_FALSE(PathEnabled(u"ms_tcpip6", kGuid0));
  EXPECT_TRUE(PathEnabled(u"kwn_ndisprot", kGuid0));
  EXPECT_TRUE(PathEnabled(u"ms_tcpip", kGuid1));
  EXPECT_FALSE(InIpHelper(kGuid0));
  EXPECT_TRUE(InIpHelper(kGuid1));
  // Still two, because the driver's list follows the kwn_ndisprot path, which the unbind leaves
  // enabled.
  EXPECT_EQ(ListedAdapters(), 2u);

  ASSERT_EQ(API_SetCurrAdaptIdx(0), 1);
  const size_t rebind = ProcessMark();
  ASSERT_EQ(bind_Ptl(), 1);
  // Rebinding checks nothing again. It relies entirely on the newbind.txt left by the unbind, so
  // the two calls belong together in this order.
  EXPECT_EQ(CommandsSince(rebind), std::vector<std::string>{"kwnbind.exe /mpb /b newbind.txt"});
  EXPECT_TRUE(PathEnabled(u"ms_tcpip", kGuid0));
  EXPECT_TRUE(PathEnabled(u"ms_tcpip6", kGuid0));
  EXPECT_TRUE(InIpHelper(kGuid0));
  // bndis.txt grows from call to call in the teaming variant, so these files must go once they are
  // used, or a later rebind would enable old paths again.
  for (const char* gone : {"bndis.txt", "chkbndisf.txt", "newbind.txt"}) EXPECT_FALSE(dir_.Exists(gone)) << gone;
  EXPECT_TRUE(dir_.Exists("ubndis.txt")) << "the unbind script is never deleted";
}

TEST_F(BindingsTest, TheDiagnosticProtocolsPathIsTheDriversBindingList) {
  // A changed path of the vendor's protocol shows in the driver's list.
  sim::Machine& machine = Start(TwoAdapters());
  OpenAndList();
  ASSERT_EQ(list().AdapterCount, 2u);
  const sim::NetBindingPath* path = machine.NetCfg().FindPath(u"kwn_ndisprot", U16(kGuid1));
  ASSERT_NE(path, nullptr);
  // Switches this one path directly, without the bind tool, so the change in the count can only
  // come from the path's state.
  machine.NetCfg().Commit({{path->id, false}});
  EXPECT_EQ(ListedAdapters(), 1u);
  machine.NetCfg().Commit({{path->id, true}});
  EXPECT_EQ(ListedAdapters(), 2u);
}

TEST_F(BindingsTest, AnAdapterWithoutBindingsLeavesEmptyLists) {
  // Two different ways of not being bound: the ms_tcpip path does not exist at all, while the
  // ms_tcpip6 path exists but is disabled. Neither may reach the lists.
  Start(TwoAdapters() +
        "[binding]\nowner = ms_tcpip\nadapter = 0\npresent = no\n"
        "[binding]\nowner = ms_tcpip6\nadapter = 0\nenabled = no\n");
  SelectFirst();
  ASSERT_EQ(Chkbind_Ptl(), 1);
  EXPECT_EQ(dir_.Read("newubnd.txt"), "");
  EXPECT_EQ(dir_.Read("newbind.txt"), "");
  EXPECT_EQ(dir_.Read("ubndis.txt"), "") << "a disabled path is checked and found unbound";
}

// One row of the keep-set table. The teaming flag picks the function to call, and virtualKind goes
// straight into the process state.
struct KeepCase {
  const char* os;
  int virtualKind;
  bool teaming;
  std::vector<std::string> checked;  // protocols whose paths get a "/cb" run
};

TEST_F(BindingsTest, TheKeepSetFollowsTheDriverGeneration) {
  // Every candidate protocol is bound to both adapters.
  const std::string extra =
      "[binding]\nowner = ms_wfplwf_lower\nadapter = 0\n[binding]\nowner = kwn_teampt\nadapter = 0\n"
      "[binding]\nowner = kwn_vlanpt\nadapter = 0\n[binding]\nowner = kwl_teaming_pt\nadapter = 0\n"
      "[binding]\nowner = kwl_vlan_pt\nadapter = 0\n";
  // What a row leaves out is what stays bound. Without teaming, Windows 7 and later leave out only
  // ms_wfplwf_lower, while xp leaves out ms_tcpip6 and kwl_teaming_pt. With teaming on Windows 10,
  // kind 0 drops kwn_vlanpt, kind 1 drops kwn_teampt and -1 drops neither; on xp, kind 0 drops
  // kwl_vlan_pt too.
  const KeepCase cases[] = {
      {"win10", -1, false, {"ms_tcpip", "ms_tcpip6", "kwn_teampt", "kwn_vlanpt", "kwl_teaming_pt", "kwl_vlan_pt"}},
      // GetVersionEx says 10.0 here: the generation rule still gives the
      // Windows 10 set.
      {"win10-manifest", -1, false,
       {"ms_tcpip", "ms_tcpip6", "kwn_teampt", "kwn_vlanpt", "kwl_teaming_pt", "kwl_vlan_pt"}},
      {"win8", -1, false, {"ms_tcpip", "ms_tcpip6", "kwn_teampt", "kwn_vlanpt", "kwl_teaming_pt", "kwl_vlan_pt"}},
      {"win7", -1, false, {"ms_tcpip", "ms_tcpip6", "kwn_teampt", "kwn_vlanpt", "kwl_teaming_pt", "kwl_vlan_pt"}},
      {"xp", -1, false, {"ms_tcpip", "ms_wfplwf_lower", "kwn_teampt", "kwn_vlanpt", "kwl_vlan_pt"}},
      {"win10", 1, true,
       {"ms_tcpip", "ms_tcpip6", "ms_wfplwf_lower", "kwn_vlanpt", "kwl_teaming_pt", "kwl_vlan_pt"}},
      {"win10-manifest", 0, true,
       {"ms_tcpip", "ms_tcpip6", "ms_wfplwf_lower", "kwn_teampt", "kwl_teaming_pt", "kwl_vlan_pt"}},
      {"win10", -1, true,
       {"ms_tcpip", "ms_tcpip6", "ms_wfplwf_lower", "kwn_teampt", "kwn_vlanpt", "kwl_teaming_pt", "kwl_vlan_pt"}},
      {"win7", 1, true, {"ms_tcpip", "ms_tcpip6", "kwn_vlanpt", "kwl_teaming_pt", "kwl_vlan_pt"}},
      {"xp", 0, true, {"ms_tcpip", "ms_wfplwf_lower", "kwn_teampt", "kwn_vlanpt"}},
      {"xp", 1, true, {"ms_tcpip", "ms_wfplwf_lower", "kwn_teampt", "kwn_vlanpt", "kwl_vlan_pt"}},
  };
  for (const KeepCase& test : cases) {
    SCOPED_TRACE(std::string(test.os) + (test.teaming ? " teaming" : "") + " kind " +
                 std::to_string(test.virtualKind));
    Start(TwoAdapters(test.os) + extra);
    SelectFirst();
    // Set after the machine is started and the adapter selected, so that neither step can replace
    // it before the check reads it.
    lanoric::State().virtualAdapterKind = test.virtualKind;
    const size_t mark = ProcessMark();
    // The list format is a run of null-terminated ids closed by an empty one, hence the two nulls
    // after a single id.
    const std::u16string ids = U16(kGuid0) + u'\0' + u'\0';
    ASSERT_EQ(test.teaming ? ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(ids.c_str())) : Chkbind_Ptl(),
              1);
    std::vector<std::string> checked;
    for (const std::string& command : CommandsSince(mark)) {
      if (command.rfind("kwnbind.exe /cb /b ", 0) != 0) continue;
      // The prefix is 19 characters long, so the protocol starts at 19 and runs to the next blank.
      // For ms_tcpip that blank is at 27, which gives 8 characters.
      checked.push_back(command.substr(19, command.find(' ', 19) - 19));
    }
    // The order of the checks is left open, but a protocol checked twice would still make the
    // vectors differ.
    std::sort(checked.begin(), checked.end());
    std::vector<std::string> expected = test.checked;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(checked, expected);
  }
}

TEST_F(BindingsTest, TeamingListsAddUpAndLeaveOutTheFarWakeProtocol) {
  // The far-wake protocol is installed, so bound to both adapters.
  Start(TwoAdapters() + "[binding]\nowner = kwn_farwake60\nadapter = 0\n");
  SelectFirst();
  const std::u16string first = U16(kGuid0) + u'\0' + u'\0';
  const std::u16string second = U16(kGuid1) + u'\0' + u'\0';
  ASSERT_EQ(ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(first.c_str())), 1);
  ASSERT_EQ(ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(second.c_str())), 1);
  const std::string g0 = kGuid0, g1 = kGuid1;
  // bndis.txt collects the lines of both calls, so that one rebind can restore all members of a
  // team. ubndis.txt is started anew by each call and holds only the adapter named last.
  EXPECT_EQ(dir_.Read("bndis.txt"), "/pb /b ms_tcpip /b2 ms_tcpip->" + g0 + "\n/pb /b ms_tcpip6 /b2 ms_tcpip6->" + g0 +
                                        "\n/pb /b kwn_farwake60 /b2 kwn_farwake60->" + g0 +
                                        "\n/pb /b ms_tcpip /b2 ms_tcpip->" + g1 + "\n/pb /b ms_tcpip6 /b2 ms_tcpip6->" +
                                        g1 + "\n/pb /b kwn_farwake60 /b2 kwn_farwake60->" + g1 + "\n");
  EXPECT_EQ(dir_.Read("ubndis.txt"), "/ub /b ms_tcpip /b2 ms_tcpip->" + g1 + "\n/ub /b ms_tcpip6 /b2 ms_tcpip6->" + g1 +
                                         "\n/ub /b kwn_farwake60 /b2 kwn_farwake60->" + g1 + "\n")
      << "only the second call's";
  // The far-wake protocol stays bound when a team is made, and is restored
  // with the rest.
  ASSERT_EQ(ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(first.c_str())), 1);
  // ubndis.txt lists the far-wake path among those found bound, and it is the conversion to
  // newubnd.txt that leaves it out. The list for rebinding keeps it. That list is searched and not
  // compared whole, because three calls have added to it by now.
  EXPECT_EQ(dir_.Read("newubnd.txt"), "ms_tcpip ms_tcpip->" + g0 + "\r\r\nms_tcpip6 ms_tcpip6->" + g0 + "\r\r\n");
  EXPECT_NE(dir_.Read("newbind.txt").find("kwn_farwake60 kwn_farwake60->" + g0 + "\r\r\n"), std::string::npos);
}

TEST_F(BindingsTest, TeamingIdsAreComparedOverTheirOwnLengthWithoutCase) {
  // The first id is short: compared over its length, every other id would
  // match all adapters that share its first characters.
  Start("[machine]\nos = win10\n"
        "[adapter]\nchip = rev-a\nguid = {11111111-0000-4000-8000-000000000001}\n"
        "[adapter]\nchip = rev-b\nguid = {12222222-0000-4000-8000-000000000002}\n"
        "[adapter]\nchip = rev-a\nguid = {23333333-0000-4000-8000-000000000003}\n");
  SelectFirst();
  // "{2" is compared over two characters and so matches only the third adapter. The second id must
  // be compared over its full 38: cut to the first id's two, "{1" would match the second adapter
  // as well.
  const std::u16string ids = std::u16string(u"{2") + u'\0' + u"{11111111-0000-4000-8000-000000000001}" + u'\0' + u'\0';
  ASSERT_EQ(UnbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(ids.c_str())), 1);
  EXPECT_FALSE(PathEnabled(u"ms_tcpip", "{11111111-0000-4000-8000-000000000001}"));
  EXPECT_TRUE(PathEnabled(u"ms_tcpip", "{12222222-0000-4000-8000-000000000002}"));
  EXPECT_FALSE(PathEnabled(u"ms_tcpip", "{23333333-0000-4000-8000-000000000003}"));

  // Letter case does not count for this variant.
  Start(TwoAdapters());
  SelectFirst();
  // Only the hexadecimal letters differ from kGuid1, so a case-sensitive comparison would find no
  // adapter and leave the path enabled.
  const std::u16string lower = U16("{7d2e0000-4e4c-4d00-8000-000000000002}") + u'\0' + u'\0';
  ASSERT_EQ(UnbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(lower.c_str())), 1);
  EXPECT_FALSE(PathEnabled(u"ms_tcpip", kGuid1));
  EXPECT_TRUE(PathEnabled(u"ms_tcpip", kGuid0));
}

TEST_F(BindingsTest, TeamingIdListLimits) {
  Start(TwoAdapters());
  SelectFirst();
  // 64 ids that name nothing, then the real one: ignored.
  std::u16string many;
  // Counting from 10 to 73 keeps every number at two digits, so each id has the regular 38
  // characters. The real id comes 65th, past the 64 that are taken, and the call still answers 1.
  for (int i = 0; i < 64; ++i) many += U16("{00000000-0000-0000-0000-0000000000" + std::to_string(10 + i) + "}") + u'\0';
  many += U16(kGuid0) + u'\0' + u'\0';
  ASSERT_EQ(UnbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(many.c_str())), 1);
  EXPECT_TRUE(PathEnabled(u"ms_tcpip", kGuid0));

  // An id longer than its slot: refused before anything runs.
  const size_t mark = ProcessMark();
  // 38 + 300 characters. Unlike too many ids, which are dropped quietly, one id that is too long
  // makes the whole call fail.
  const std::u16string longId = U16(kGuid0) + std::u16string(300, u'x') + u'\0' + u'\0';
  EXPECT_EQ(ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(longId.c_str())), 0);
  EXPECT_EQ(UnbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(longId.c_str())), 0);
  EXPECT_EQ(ChkbindTeaming_Ptl(nullptr), 0);
  EXPECT_TRUE(CommandsSince(mark).empty());
  // 255 characters is still taken.
  const std::u16string longest = U16(kGuid0) + std::u16string(255 - 38, u'x') + u'\0' + u'\0';
  EXPECT_EQ(ChkbindTeaming_Ptl(reinterpret_cast<const LanoricWChar*>(longest.c_str())), 1);
  EXPECT_FALSE(CommandsSince(mark).empty());
}

TEST_F(BindingsTest, NoCurrentAdapterMeansNothingIsChecked) {
  Start(TwoAdapters());
  OpenAndList();
  // A disable list of an earlier run must not be applied either.
  dir_.Write("newubnd.txt", std::string("ms_tcpip ms_tcpip->") + kGuid1 + "\r\r\n");
  struct Case {
    const char* what;
    int index;
  };
  for (const Case& test : {Case{"nothing selected", -1}, Case{"a slot without a device name", 40}}) {
    SCOPED_TRACE(test.what);
    // Written directly into the state, since the test needs values that do not come from a regular
    // selection: none at all, and a slot beyond the two adapters listed.
    lanoric::State().adapterTable.currentIndex = test.index;
    const size_t mark = ProcessMark();
    EXPECT_EQ(Chkbind_Ptl(), 0);
    EXPECT_EQ(Unbind_Ptl(), 0);
    // With no process started, "/mub" never gets to read the old newubnd.txt, which is why the
    // second adapter's path stays enabled below.
    EXPECT_TRUE(CommandsSince(mark).empty());
    EXPECT_TRUE(PathEnabled(u"ms_tcpip", kGuid0));
    EXPECT_TRUE(PathEnabled(u"ms_tcpip", kGuid1));
  }
}

TEST_F(BindingsTest, VendorAdaptersAreThoseWhoseDescriptionSaysNorvanePci) {
  Start("[machine]\nos = win10\n[adapter]\nchip = rev-a\n[adapter]\nkind = usb\nchip = usb-a\n[adapter]\nchip = rev-b\n"
        "description = norvane PCIe lower case\n[adapter]\nchip = rev-b\n");
  OpenAndList();
  // Needs no selected adapter: it goes through the whole list and picks by description, here the
  // first and the fourth.
  ASSERT_EQ(KwnUnbind_Ptl(), 1);
  EXPECT_FALSE(PathEnabled(u"ms_tcpip", "{7D2E0000-4E4C-4D00-8000-000000000001}"));
  EXPECT_TRUE(PathEnabled(u"ms_tcpip", "{7D2E0000-4E4C-4D00-8000-000000000002}")) << "a USB adapter";
  EXPECT_TRUE(PathEnabled(u"ms_tcpip", "{7D2E0000-4E4C-4D00-8000-000000000003}")) << "case-sensitive";
  EXPECT_FALSE(PathEnabled(u"ms_tcpip", "{7D2E0000-4E4C-4D00-8000-000000000004}"));
  // The disable list is gone after this call, but the enable list must remain for a later
  // bind_Ptl().
  EXPECT_FALSE(dir_.Exists("newubnd.txt"));
  EXPECT_TRUE(dir_.Exists("newbind.txt"));
}

// A bind tool that writes `pathList` for "/sb" and answers "/cb" as told.
void ScriptedTool(sim::Machine& machine, std::string pathList, bool answerChecks) {
  sim::ToolModel model;
  model.fileName = u"kwnbind.exe";
  model.runMs = 10;
  model.exit = [pathList, answerChecks](sim::ToolRun& run) -> uint32_t {
    // Argument 0 is the program name, so the switch is argument 1. In "kwnbind.exe /cb /b P /b2 X
    // /b3 bsts.txt" the answer file is therefore argument 7, which is why more than 7 arguments
    // are required.
    if (run.arguments.size() > 1 && run.arguments[1] == u"/sb") run.WriteFile(u"pt.txt", pathList);
    if (answerChecks && run.arguments.size() > 7 && run.arguments[1] == u"/cb") run.WriteFile(run.arguments[7], "Binded\r\n");
    return 0;
  };
  // The model belongs to the machine passed in, so this has to be called after Start().
  sim::RegisterTool(machine, std::move(model));
}

TEST_F(BindingsTest, ListLinesThatCouldReshapeACommandLineAreSkipped) {
  sim::Machine& machine = Start(TwoAdapters());
  SelectFirst();
  const std::string g0 = kGuid0;
  // Field 1 of each line ends up as an argument of a "/cb" command. Taken as it stands, the first
  // line would bring in a quote and a "/b3" of its own, and a blank would split one path into two
  // arguments.
  ScriptedTool(machine,
               "ms_tcpip->a\" /b3 x.txt,{7D2E0000-4E4C-4D00-8000-000000000001}\r\n"  // a quote
               "ms_tcpip->a b,{7D2E0000-4E4C-4D00-8000-000000000001}\r\n"            // a blank
               "ms_tcpip->a\tb,{7D2E0000-4E4C-4D00-8000-000000000001}\r\n"           // a tab
               "ms_tcpip->{7D2E0000-4E4C-4D00-8000-000000000001}\r\n"                // no separator
               "->>--,{7D2E0000-4E4C-4D00-8000-000000000001}\r\n"                    // no protocol
               + std::string(255, 'p') + ",{7D2E0000-4E4C-4D00-8000-000000000001}\r\n"  // field 1 too long
               ",,ms_x->y,,{7D2E0000-4E4C-4D00-8000-000000000001},extra\r\n",          // leading separators: taken
               true);
  const size_t mark = ProcessMark();
  ASSERT_EQ(Chkbind_Ptl(), 1);
  // Only the last line survives. Its leading commas are skipped and the doubled comma counts as
  // one, so field 1 is "ms_x->y" and the protocol is the part before the arrow.
  EXPECT_EQ(CommandsSince(mark), (std::vector<std::string>{"kwnbind.exe /sb /b pt.txt",
                                                           "kwnbind.exe /cb /b ms_x /b2 ms_x->y /b3 bsts.txt"}));
  EXPECT_EQ(dir_.Read("newubnd.txt"), "ms_x ms_x->y\r\r\n");
}

struct PathLineCase {
  const char* line;
  bool taken;
  const char* protocol;
  const char* path;
};

TEST(PathLine, FieldsProtocolAndTheCharactersACommandLineTakes) {
  // The protocol is found by skipping leading '-' and '>' characters and stopping at the next one,
  // while the path keeps the field whole: ">ms_pacer>x" gives ms_pacer and ">ms_pacer>x". A second
  // field must exist, though a bare line feed is enough, and runs of commas do not make one.
  // Blanks, quotes, control characters and bytes above ASCII refuse the line.
  const PathLineCase cases[] = {
      {"ms_tcpip->{G},{G},Norvane\r\n", true, "ms_tcpip", "ms_tcpip->{G}"},
      {"->ms_tcpip->{G},{G}\n", true, "ms_tcpip", "->ms_tcpip->{G}"},
      {">ms_pacer>x,{G}", true, "ms_pacer", ">ms_pacer>x"},
      {"ms_tcpip,\n", true, "ms_tcpip", "ms_tcpip"},
      {"ms_tcpip\n", false, "", ""},
      {",,,", false, "", ""},
      {"ms_tcpip,,,", false, "", ""},
      {"ms\"tcpip,{G}", false, "", ""},
      {"ms tcpip,{G}", false, "", ""},
      {"ms_tcpip->\x01,{G}", false, "", ""},
      {"ms_tcpip->\xe9,{G}", false, "", ""},
      {"--->>,{G}", false, "", ""},
  };
  for (const PathLineCase& test : cases) {
    SCOPED_TRACE(test.line);
    lanoric::PathLine parsed;
    ASSERT_EQ(lanoric::ParsePathLine(test.line, &parsed), test.taken);
    // For refused lines only the return value is specified, and the outputs are not looked at.
    if (!test.taken) continue;
    EXPECT_EQ(parsed.protocol, test.protocol);
    EXPECT_EQ(parsed.path, test.path);
  }
}

TEST(ScriptLine, ConvertsOnlyLinesOfTheScriptForm) {
  struct Case {
    const char* line;
    bool taken;
    const char* protocol;
    const char* path;
  };
  // A line needs "/pb" or "/ub", then "/b" with a protocol, then "/b2" with a path, and neither
  // may be empty: two blanks after "/b" mean an empty protocol. The line ending is optional and is
  // not part of the path.
  const Case cases[] = {
      {"/pb /b ms_tcpip /b2 ms_tcpip->{G}\n", true, "ms_tcpip", "ms_tcpip->{G}"},
      {"/ub /b ms_tcpip /b2 ms_tcpip->{G}\r\n", true, "ms_tcpip", "ms_tcpip->{G}"},
      {"/ub /b ms_tcpip /b2 ms_tcpip->{G}", true, "ms_tcpip", "ms_tcpip->{G}"},
      {"/ub /b ms_tcpip\n", false, "", ""},
      {"/ub /b ms_tcpip /b3 x\n", false, "", ""},
      {"/ub /b  /b2 x\n", false, "", ""},
      {"/xx /b ms_tcpip /b2 x\n", false, "", ""},
      {"/ub", false, "", ""},
      {"/ub /b ms_tcpip /b2 \n", false, "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.line);
    std::string protocol, path;
    ASSERT_EQ(lanoric::ConvertScriptLine(test.line, &protocol, &path), test.taken);
    if (!test.taken) continue;
    EXPECT_EQ(protocol, test.protocol);
    EXPECT_EQ(path, test.path);
  }
}

TEST_F(BindingsTest, AnswersOfAnEarlierRunAreNeverTakenForThisOnes) {
  const std::string g0 = kGuid0;
  const std::string staleList = "ms_tcpip->" + g0 + "," + g0 + "\r\n";
  {
    SCOPED_TRACE("a tool that writes nothing");
    Start(TwoAdapters() + "[tool kwnbind.exe]\nforce_exit = yes\n");
    SelectFirst();
    // If this old list were read, its one line would cause a "/cb" run and the old answer would
    // mark the path as bound. The count of one command shows that only "/sb" ran.
    dir_.Write("pt.txt", staleList);
    dir_.Write("bsts.txt", "Binded\r\n");
    const size_t mark = ProcessMark();
    ASSERT_EQ(Chkbind_Ptl(), 1);
    EXPECT_EQ(CommandsSince(mark).size(), 1u) << "no line of the old pt.txt is checked";
    EXPECT_EQ(dir_.Read("newubnd.txt"), "");
  }
  {
    SCOPED_TRACE("a check that writes no answer");
    sim::Machine& machine = Start(TwoAdapters());
    SelectFirst();
    // This time the path list is new but no answer is written, so the path may only count as
    // unbound. The "Binded" left in bsts.txt must not be picked up.
    ScriptedTool(machine, staleList, false);
    dir_.Write("bsts.txt", "Binded\r\n");
    ASSERT_EQ(Chkbind_Ptl(), 1);
    EXPECT_EQ(dir_.Read("ubndis.txt"), "");
    EXPECT_EQ(dir_.Read("newubnd.txt"), "");
  }
  {
    SCOPED_TRACE("an enable list the conversion could not replace");
    Start(TwoAdapters());
    SelectFirst();
    // A user disabled TCP/IP after an earlier check listed it as enabled.
    dir_.Write("newbind.txt", "ms_tcpip ms_tcpip->" + g0 + "\r\r\n");
    machine().NetCfg().Commit({{machine().NetCfg().FindPath(u"ms_tcpip", U16(kGuid0))->id, false}});
    std::filesystem::remove(dir_.Path() / "bndis.txt");
    // A directory of the same name makes opening the script fail on any platform, without touching
    // permissions. The check still answers 1, so the old newbind.txt has to be gone by then.
    std::filesystem::create_directory(dir_.Path() / "bndis.txt");  // cannot be opened as a file
    ASSERT_EQ(Chkbind_Ptl(), 1);
    // The search text also matches ms_tcpip6, so neither protocol may be left in the list.
    EXPECT_EQ(dir_.Read("newbind.txt").find("ms_tcpip"), std::string::npos) << dir_.Read("newbind.txt");
    std::filesystem::remove(dir_.Path() / "bndis.txt");
    // With nothing listed for TCP/IP the rebind still succeeds; it just does not enable the path.
    EXPECT_EQ(bind_Ptl(), 1);
    EXPECT_FALSE(PathEnabled(u"ms_tcpip", kGuid0)) << "the user's change stands";
  }
}

TEST_F(BindingsTest, ToolFailures) {
  {
    SCOPED_TRACE("the tool is missing");
    Start(TwoAdapters() + "[tool kwnbind.exe]\npresent = no\n");
    SelectFirst();
    // All four calls must give up before touching any work file, so this content survives and no
    // unbind script appears.
    dir_.Write("bndis.txt", "kept");
    EXPECT_EQ(Chkbind_Ptl(), 0);
    EXPECT_EQ(Unbind_Ptl(), 0);
    EXPECT_EQ(KwnUnbind_Ptl(), 0);
    EXPECT_EQ(bind_Ptl(), 0);
    EXPECT_EQ(dir_.Read("bndis.txt"), "kept");
    EXPECT_FALSE(dir_.Exists("ubndis.txt"));
  }
  {
    SCOPED_TRACE("the tool hangs");
    sim::Machine& machine = Start(TwoAdapters() + "[tool kwnbind.exe]\nhangs = yes\n");
    SelectFirst();
    const uint64_t before = machine.Clock().NowMs();
    EXPECT_EQ(Chkbind_Ptl(), 0);
    // Exactly one wait passes on the simulated clock: the first run hangs, and the check gives up
    // there without starting another.
    EXPECT_EQ(machine.Clock().NowMs() - before, lanoric::kToolExitWaitMs);
    auto process = sim::Processes(machine).Latest(u"kwnbind.exe");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->state, sim::ProcessRecord::State::Terminated);
    EXPECT_EQ(machine.OpenHandleCount(), 1u) << "only the channel stays open";
  }
  {
    SCOPED_TRACE("a slow tool within the limit");
    Start(TwoAdapters() + "[tool kwnbind.exe]\nrun_ms = 590000\n");
    SelectFirst();
    // A run that takes long but ends by itself counts as a normal one, and the unbind is carried
    // through to the end.
    EXPECT_EQ(Unbind_Ptl(), 1);
    EXPECT_FALSE(PathEnabled(u"ms_tcpip", kGuid0));
  }
}

TEST_F(BindingsTest, RunToolAndWaitAnswersTheExitCode) {
  Start(TwoAdapters() + "[tool other.exe]\nexit_code = 7\n");
  // The tool's exit code is passed through unchanged, while -1 stands for a tool that could not be
  // started.
  EXPECT_EQ(lanoric::RunToolAndWait(u"other.exe /x"), 7);
  EXPECT_EQ(lanoric::RunToolAndWait(u"missing.exe"), -1);
  // "other.exe " is 10 characters, so 245 more make 255, the longest command line that fits with
  // its terminator. One more is refused with -1 and not cut short.
  const std::u16string longest = u"other.exe " + std::u16string(245, u'a');
  EXPECT_EQ(lanoric::RunToolAndWait(longest), 7);
  EXPECT_EQ(lanoric::RunToolAndWait(longest + u"a"), -1) << "256 characters do not fit";
  auto process = sim::Processes(machine()).Latest(u"other.exe");
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->run.Hidden());
  // The window is hidden although no creation flag is set, so the hiding must not be moved into
  // the flags.
  EXPECT_EQ(process->run.creationFlags, 0u);
  // No channel was opened in this test, so every handle from starting the tools must have been
  // closed again.
  EXPECT_EQ(machine().OpenHandleCount(), 0u);
}

}  // namespace
