// Protocol binding checks: finding the enabled bindings of adapters with the
// bind tool, writing the lists that disable them now and enable them again
// later, and running the tool on those lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lanoric {

// The work files, all in the current directory.
inline constexpr char kPathListFile[] = "pt.txt";
inline constexpr char kBindingStateFile[] = "bsts.txt";
inline constexpr char kUnbindScriptFile[] = "ubndis.txt";
inline constexpr char kBindScriptFile[] = "bndis.txt";
inline constexpr char kCheckScriptFile[] = "chkbndisf.txt";
inline constexpr char kDisableListFile[] = "newubnd.txt";
inline constexpr char kEnableListFile[] = "newbind.txt";

inline constexpr char16_t kListBindingsCommand[] = u"kwnbind.exe /sb /b pt.txt";
inline constexpr char16_t kDisableCommand[] = u"kwnbind.exe /mub /b newubnd.txt";
inline constexpr char16_t kEnableCommand[] = u"kwnbind.exe /mpb /b newbind.txt";

// ChkbindTeaming_Ptl's list: at most this many ids of at most this many
// characters.
inline constexpr size_t kMaxTeamIds = 64;
inline constexpr size_t kMaxTeamIdChars = 255;
// KwnChkbind_Ptl checks at most this many adapters.
inline constexpr size_t kMaxVendorAdapters = 10;

// Line limits of the files the pass reads.
inline constexpr size_t kMaxPathLineChars = 509;
inline constexpr size_t kMaxPathField1Chars = 254;
inline constexpr size_t kMaxStateLineChars = 9;
inline constexpr size_t kMaxScriptLineChars = 549;

// Which of the three check passes runs.
enum class CheckVariant { CurrentAdapter, Teaming, VendorAdapters };

enum class CheckOutcome {
  Refused,     // no adapter to check, or ids the pass does not take: nothing was run or written
  ToolFailed,  // the bind tool could not be run
  Done,        // the lists are written (as far as the files could be opened)
};

// One pass over pt.txt for `ids` (see the exports for what differs by
// variant).
CheckOutcome RunCheckPass(CheckVariant variant, const std::vector<std::string>& ids);

// Whether a text from the bind tool's list may go onto a command line and
// into the tool's lists: printable ASCII without blanks or quotes, which
// could split or reshape the command line.
bool IsSafeToolText(std::string_view text);

// One line of pt.txt: the path text (field 1) and the protocol that owns
// it, when the line names an adapter for `ids` (field 2 begins with one of
// them) and is fit to be passed on. False for a line to skip.
struct PathLine {
  std::string path;
  std::string protocol;
  std::string field2;
};
bool ParsePathLine(std::string_view line, PathLine* parsed);

// One line of bndis.txt or ubndis.txt ("/pb /b P /b2 PATH\n" or
// "/ub /b ..."), as the line of the tool's list it becomes: "P PATH".
// False for a line that does not have that form.
bool ConvertScriptLine(std::string_view line, std::string* protocol, std::string* path);

}  // namespace lanoric
