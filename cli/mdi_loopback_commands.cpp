// The loopback bursts and the external loopback of the selected adapter:
// lanoric mdi-loopback (Start, bursts, Finish, the result mask spelled
// out), lanoric loopback --external (through a loopback plug) and lanoric
// recover (the driver's test modes off after an interrupted burst).
#include <cstdio>
#include <memory>
#include <string>

#include "api/lanoric.h"
#include "cli/command.h"
#include "cli/hw_session.h"
#include "cli/output.h"
#include "selftest/mdi_loopback.h"

namespace cli {

namespace {

// The initial values stand when an option is not given: one burst at the chip's default speed,
// with neither the content check nor the report.
struct MdiOptions {
  int speed = 0;
  int bursts = 1;
  bool dataCheck = false;
  bool verbose = false;
};

// Runs the bursts between one Start and one Finish and judges them together. Text output appears
// burst by burst, while JSON is gathered in an array and printed once at the end, so that standard
// output gets one document.
int RunMdiLoopback(const SharedOptions& options, const MdiOptions& mdi) {
  return WithSelectedAdapter("mdi-loopback", options, [&] {
    // Nothing between this call and MDILoopbackTestFinish returns; the loop is left only by its
    // condition or by break. Keep it so, or the test stays open.
    MDILoopbackTestStart();
    int combined = 0;
    Json bursts = Json::array();
    for (int burst = 1; burst <= mdi.bursts; ++burst) {
      const int result = API_MDILoopbackTest(0, mdi.speed, mdi.verbose ? 1 : 0, 0, mdi.dataCheck ? 1 : 0);
      // Finding bits add up over the bursts, so one bad burst fails the run: results 0, 4, 0 leave
      // 4 here and the verdict is FAIL.
      combined |= result;
      const std::string text = lanoric::selftest::DescribeMdiResult(result);
      if (options.json) {
        bursts.push_back(Json{{"burst", burst}, {"result", result}, {"findings", text}});
      } else {
        std::printf("burst %d: 0x%04X %s\n", burst, static_cast<unsigned>(result), text.c_str());
      }
      // A link at the wrong speed sends nothing: further bursts would only repeat it.
      if (result == lanoric::selftest::kMdiLinkSpeed) break;
    }
    // Also reached after the early break, before the verdict is printed.
    MDILoopbackTestFinish();
    if (options.json) {
      PrintJson(Json{{"test", "mdi-loopback"}, {"passed", combined == 0}, {"bursts", bursts}});
    } else {
      std::printf("MDI loopback: %s\n", combined == 0 ? "PASS" : "FAIL");
    }
    return combined == 0 ? 0 : 1;
  });
}

int RunExternalLoopback(const SharedOptions& options) {
  return WithSelectedAdapter("loopback", options, [&] {
    const bool passed = API_eLoopbackTest() == 1;
    if (options.json) {
      PrintJson(Json{{"test", "external-loopback"}, {"passed", passed}});
    } else {
      std::printf("external loopback: %s\n", passed ? "PASS" : "FAIL (the test frame did not come back intact)");
    }
    return passed ? 0 : 1;
  });
}

// Needs no earlier Start in this process, which lets it follow a mdi-loopback run that was cut
// short.
int Recover(const SharedOptions& options) {
  return WithSelectedAdapter("recover", options, [&] {
    const bool off = SetSendandRcvMode() == 1;
    if (options.json) {
      PrintJson(Json{{"test_modes_off", off}});
    } else {
      // Either text serves as the format string itself; both are constants without a percent sign,
      // and a new wording has to stay that way.
      std::printf(off ? "the driver's send and receive test modes are off\n"
                      : "lanoric recover: the driver refused to switch its test modes off\n");
    }
    return off ? 0 : 1;
  });
}

}  // namespace

void RegisterMdiLoopbackCommands(CommandTable& commands) {
  auto mdi = std::make_shared<MdiOptions>();
  CLI::App& burst = commands.Add("mdi-loopback", "bursts of frames through the PHY's MDI loopback, judged by the counters",
                                 AdapterUse::One, [mdi](const SharedOptions& options) { return RunMdiLoopback(options, *mdi); });
  // The check refuses other speeds while parsing, so the library is handed only the listed values.
  burst.add_option("--speed", mdi->speed, "link speed to test at, Mbit/s (10, 100, 1000; 0 = the chip's default)")
      ->check(CLI::IsMember({0, 10, 100, 1000}));
  // The lower bound matters: with no burst the combined mask would stay 0 and the command would
  // report PASS without a test.
  burst.add_option("--bursts", mdi->bursts, "bursts to run")->check(CLI::Range(1, 1000));
  burst.add_flag("--data-check", mdi->dataCheck, "the driver checks the content of every frame");
  burst.add_flag("--verbose", mdi->verbose, "the library's counter report");

  // A lone flag still needs shared storage, because the parser sets it after this function has
  // returned.
  auto external = std::make_shared<bool>(false);
  CLI::App& loopback = commands.Add("loopback", "the external loopback test (needs a loopback plug)", AdapterUse::One,
                                    [external](const SharedOptions& options) {
                                      // The command has no other form, so the flag is demanded
                                      // before an adapter is selected.
                                      if (!*external) return UsageError("loopback", "give --external");
                                      return RunExternalLoopback(options);
                                    });
  loopback.add_flag("--external", *external, "through a loopback plug in the connector");

  commands.Add("recover", "switch the driver's burst test modes off after an interrupted mdi-loopback", AdapterUse::One,
               [](const SharedOptions& options) { return Recover(options); });
}

}  // namespace cli
