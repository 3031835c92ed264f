// The binding exports of lanoric.dll under Wine: the real RunToolAndWait
// starts the bind tool's stand-in (tests/windows/standins/kwnbind.cpp) next
// to this program, with the real work files in a directory of the test's
// own; and the network-configuration exports on what Wine's INetCfg
// answers (its enumeration of components is not implemented).
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/tier_files.h"

namespace {

using CheckFunction = int (*)();
using TeamFunction = int (*)(const wchar_t*);
using GetNetCfgFunction = std::int32_t (*)(int, void**);
using ReleaseNetCfgFunction = std::int32_t (*)(int, void*);
using FindInstanceFunction = std::int32_t (*)(void*, const GUID*, void**);
using EnableBindingsFunction = int (*)(unsigned, const GUID*, const wchar_t*);

constexpr char kG0[] = "{7D2E0000-4E4C-4D00-8000-000000000001}";
constexpr char kG1[] = "{7D2E0000-4E4C-4D00-8000-000000000002}";
// The same GUID as kG0 in binary form: its last two groups, 8000 and 000000000001, are the eight
// bytes of the final array.
constexpr GUID kAdapter0 = {0x7D2E0000, 0x4E4C, 0x4D00, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

using tier::ProgramFolder;
using tier::ReadText;
using tier::WriteBytes;

// A missing log does not give an empty list: ReadText answers "<missing>", which comes back as a
// single line.
std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  std::string content = ReadText("kwnbind-log.txt");
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find("\r\n", at);
    // A last line without a line break runs to the end of the content; the step of two then passes
    // the end and stops the loop.
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class BindingsOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    // The process id keeps two runs at the same time out of each other's work files.
    directory_ = std::wstring(temp) + L"lanoric-bindings-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(directory_.c_str(), nullptr);
    wchar_t previous[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    // Remembered before the switch below, because TearDown has to return the process to this
    // directory.
    previous_ = previous;
    // The tests name the work files without a path, so the current directory decides where they
    // are. This check also catches a directory that could not be created, while one that exists
    // already is accepted.
    ASSERT_TRUE(::SetCurrentDirectoryW(directory_.c_str()));
    // A later process can get the same id and find this directory with old files in it. Lines left
    // in the log or in the scripts that add up would spoil the exact comparisons.
    for (const char* name : {"pt.txt", "bsts.txt", "ubndis.txt", "bndis.txt", "chkbndisf.txt", "newubnd.txt",
                             "newbind.txt", "kwnbind-log.txt", "kwnbind-fixture.txt"}) {
      std::remove(name);
    }
    // A full path is used because the current directory is by now the work directory and not the
    // program's folder.
    module_ = ::LoadLibraryW((ProgramFolder() + L"lanoric.dll").c_str());
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, and then the module may not
    // have been loaded.
    if (module_ != nullptr) ::FreeLibrary(module_);
    ::SetCurrentDirectoryW(previous_.c_str());
  }
  // Reports a missing export without ending the test, since a fatal assertion cannot be used in a
  // function that returns a value. Callers therefore assert on the pointer before they call it.
  // The pointer is good until TearDown frees the library.
  template <class Function>
  Function Export(const char* name) {
    auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }

  HMODULE module_ = nullptr;
  std::wstring directory_, previous_;
};

// Each id gets a terminator and the list one more, so one GUID of 38 characters gives 40 units and
// no ids give a single zero. Widening character by character is enough because the GUID texts are
// plain ASCII.
std::wstring Ids(std::initializer_list<const char*> ids) {
  std::wstring list;
  for (const char* id : ids) {
    for (const char* c = id; *c != 0; ++c) list.push_back(static_cast<wchar_t>(*c));
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  return list;
}

TEST_F(BindingsOnWindows, TheToolRunsHiddenOnTheExactCommandLinesAndTheFilesAreByteForByte) {
  const std::string g0 = kG0, g1 = kG1;
  // Three bindings belong to the first adapter, with ms_tcpip6 switched off by its last field, and
  // one belongs to the second. The off binding and the other adapter are there to show what must
  // stay unchanged.
  WriteBytes("kwnbind-fixture.txt", "ms_tcpip->" + g0 + "," + g0 + ",Norvane PCIe,1\r\n" + "ms_tcpip6->" + g0 + "," +
                                        g0 + ",Norvane PCIe,0\r\n" + "ms_pacer->" + g0 + "," + g0 +
                                        ",Norvane PCIe,1\r\n" + "ms_tcpip->" + g1 + "," + g1 +
                                        ",Norvane PCIe #2,1\r\n");
  auto check = Export<TeamFunction>("ChkbindTeaming_Ptl");
  auto unbind = Export<TeamFunction>("UnbindTeaming_Ptl");
  auto bind = Export<CheckFunction>("bind_Ptl");
  ASSERT_TRUE(check && unbind && bind);
  const std::wstring ids = Ids({kG0});

  ASSERT_EQ(check(ids.c_str()), 1);
  const std::string hidden = " | flags=1 show=0";
  // One run lists the bindings, then one run checks each binding of the adapter asked for. The
  // disabled ms_tcpip6 is checked as well, but the second adapter's ms_tcpip is not.
  const std::vector<std::string> expected = {
      "kwnbind.exe /sb /b pt.txt" + hidden,
      "kwnbind.exe /cb /b ms_tcpip /b2 ms_tcpip->" + g0 + " /b3 bsts.txt" + hidden,
      "kwnbind.exe /cb /b ms_tcpip6 /b2 ms_tcpip6->" + g0 + " /b3 bsts.txt" + hidden,
      "kwnbind.exe /cb /b ms_pacer /b2 ms_pacer->" + g0 + " /b3 bsts.txt" + hidden,
  };
  EXPECT_EQ(LogLines(), expected);
  // From here on ms_tcpip6 is absent, since the scripts and lists take in the bindings that were
  // found enabled.
  EXPECT_EQ(ReadText("ubndis.txt"),
            "/ub /b ms_tcpip /b2 ms_tcpip->" + g0 + "\n/ub /b ms_pacer /b2 ms_pacer->" + g0 + "\n");
  EXPECT_EQ(ReadText("bndis.txt"),
            "/pb /b ms_tcpip /b2 ms_tcpip->" + g0 + "\n/pb /b ms_pacer /b2 ms_pacer->" + g0 + "\n");
  EXPECT_EQ(ReadText("chkbndisf.txt"), "/cb /b ms_tcpip /b2 ms_tcpip->" + g0 +
                                           " /b3 bsts.txt\n/cb /b ms_pacer /b2 ms_pacer->" + g0 + " /b3 bsts.txt\n");
  // These lists end their lines with two carriage returns and a line feed, while the scripts above
  // use a line feed alone; the comparison includes those bytes.
  EXPECT_EQ(ReadText("newubnd.txt"), "ms_tcpip ms_tcpip->" + g0 + "\r\r\nms_pacer ms_pacer->" + g0 + "\r\r\n");
  EXPECT_EQ(ReadText("newbind.txt"), ReadText("newubnd.txt"));

  // Unbind: the check again (its bind and check scripts add up), then the
  // disable run.
  ASSERT_EQ(unbind(ids.c_str()), 1);
  // The unbind call repeats the check first, so the log has grown by those runs too and the
  // disable run is its last line.
  EXPECT_EQ(LogLines().back(), "kwnbind.exe /mub /b newubnd.txt" + hidden);
  EXPECT_EQ(ReadText("kwnbind-fixture.txt"), "ms_tcpip->" + g0 + "," + g0 + ",Norvane PCIe,0\r\n" + "ms_tcpip6->" + g0 +
                                                 "," + g0 + ",Norvane PCIe,0\r\n" + "ms_pacer->" + g0 + "," + g0 +
                                                 ",Norvane PCIe,0\r\n" + "ms_tcpip->" + g1 + "," + g1 +
                                                 ",Norvane PCIe #2,1\r\n");
  // The bind call is given no ids: it works from the newbind.txt that the check wrote. As
  // ms_tcpip6 was off at that time, it is not in the list and stays 0 below.
  ASSERT_EQ(bind(), 1);
  EXPECT_EQ(LogLines().back(), "kwnbind.exe /mpb /b newbind.txt" + hidden);
  EXPECT_EQ(ReadText("kwnbind-fixture.txt"), "ms_tcpip->" + g0 + "," + g0 + ",Norvane PCIe,1\r\n" + "ms_tcpip6->" + g0 +
                                                 "," + g0 + ",Norvane PCIe,0\r\n" + "ms_pacer->" + g0 + "," + g0 +
                                                 ",Norvane PCIe,1\r\n" + "ms_tcpip->" + g1 + "," + g1 +
                                                 ",Norvane PCIe #2,1\r\n")
      << "what was enabled is enabled again, and nothing else";
  // After a successful bind its own list and script are gone, while the unbind script is kept.
  EXPECT_EQ(ReadText("newbind.txt"), "<missing>");
  EXPECT_EQ(ReadText("bndis.txt"), "<missing>");
  EXPECT_NE(ReadText("ubndis.txt"), "<missing>");
}

TEST_F(BindingsOnWindows, LinesThatCouldReshapeTheCommandLineAreNeverPassedOn) {
  const std::string g0 = kG0;
  // The first line hides a quote and a second /b3 option in its binding path, the second has a
  // space in its component name, and the third is well formed.
  WriteBytes("kwnbind-fixture.txt", "ms_tcpip->a\" /b3 x.txt," + g0 + ",q,1\r\n" + "ms tcpip," + g0 + ",b,1\r\n" +
                                        "ms_tcpip->" + g0 + "," + g0 + ",ok,1\r\n");
  auto check = Export<TeamFunction>("ChkbindTeaming_Ptl");
  ASSERT_NE(check, nullptr);
  const std::wstring ids = Ids({kG0});
  ASSERT_EQ(check(ids.c_str()), 1);
  const std::vector<std::string> log = LogLines();
  // Two runs are the listing and the check of the third line. The size is asserted first because
  // log[1] is read next.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "kwnbind.exe /cb /b ms_tcpip /b2 ms_tcpip->" + g0 + " /b3 bsts.txt | flags=1 show=0");
  // This file would be a sign that the /b3 option inside the first line had reached the tool.
  EXPECT_EQ(ReadText("x.txt"), "<missing>");
}

TEST_F(BindingsOnWindows, NoCurrentAdapterRunsNothing) {
  auto check = Export<CheckFunction>("Chkbind_Ptl");
  auto unbind = Export<CheckFunction>("Unbind_Ptl");
  ASSERT_TRUE(check && unbind);
  // A usable list is put in place so that the refusal comes from the absent adapter and not from
  // having nothing to unbind.
  WriteBytes("newubnd.txt", std::string("ms_tcpip ms_tcpip->") + kG0 + "\r\r\n");
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(unbind(), 0);
  EXPECT_EQ(ReadText("kwnbind-log.txt"), "<missing>");
}

TEST_F(BindingsOnWindows, NetworkConfigurationExportsOnWhatWineAnswers) {
  auto get = Export<GetNetCfgFunction>("HrGetINetCfg");
  auto release = Export<ReleaseNetCfgFunction>("HrReleaseINetCfg");
  auto find = Export<FindInstanceFunction>("HrFindInstance");
  auto enable = Export<EnableBindingsFunction>("EnableBindings");
  ASSERT_TRUE(get && release && find && enable);

  // Without COM on the thread the object cannot be made.
  void* netCfg = reinterpret_cast<void*>(1);
  // The pointer starts out as 1, so finding it null afterwards proves that the failing call
  // cleared it.
  EXPECT_EQ(get(1, &netCfg), static_cast<std::int32_t>(CO_E_NOTINITIALIZED));
  EXPECT_EQ(netCfg, nullptr);
  EXPECT_EQ(get(1, nullptr), static_cast<std::int32_t>(E_POINTER));
  EXPECT_EQ(release(1, nullptr), static_cast<std::int32_t>(E_POINTER));

  // No adapter is found: Wine's configuration lists none.
  EXPECT_EQ(enable(0, &kAdapter0, L"ms_tcpip"), 0);
  EXPECT_EQ(enable(0, nullptr, L"ms_tcpip"), 0);
  // ... and COM is stopped again on this thread afterwards.
  ASSERT_EQ(::CoInitialize(nullptr), S_OK);
  // A thread that runs COM already: refused, and its count left as it was.
  EXPECT_EQ(enable(0, &kAdapter0, L"ms_tcpip"), 0);
  ::CoUninitialize();
  // CoInitialize answers S_OK when COM was not running on the thread and S_FALSE when it was. S_OK
  // after the single CoUninitialize above therefore shows that the refused call left no start of
  // its own behind.
  ASSERT_EQ(::CoInitialize(nullptr), S_OK) << "EnableBindings ended the start it made";

  // Wine makes the object and grants the lock; its enumeration of
  // components is not implemented, and HrFindInstance hands that error on
  // (Windows would find the adapter, or answer S_FALSE).
  netCfg = nullptr;
  // This relies on the COM start made just above, which has to last until the object is released.
  ASSERT_EQ(get(1, &netCfg), S_OK);
  ASSERT_NE(netCfg, nullptr);
  void* component = reinterpret_cast<void*>(1);
  EXPECT_EQ(find(netCfg, &kAdapter0, &component), static_cast<std::int32_t>(E_NOTIMPL));
  // The result pointer was also preset to 1, so this shows that it is cleared even when the
  // enumeration fails.
  EXPECT_EQ(component, nullptr);
  EXPECT_EQ(find(netCfg, nullptr, &component), static_cast<std::int32_t>(E_POINTER));
  // The release comes before COM is stopped, because the object belongs to the COM start of this
  // thread.
  EXPECT_EQ(release(1, netCfg), S_OK);
  ::CoUninitialize();
}

}  // namespace
