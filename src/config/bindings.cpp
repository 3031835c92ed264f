#include "config/bindings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/lanoric.h"
#include "channel/adapter_enumeration.h"
#include "channel/os_generation.h"
#include "config/tool_runner.h"
#include "util/byte_buffer.h"
#include "util/export_guard.h"
#include "util/process_state.h"
#include "util/wide_string.h"

namespace lanoric {

namespace {

constexpr char kStateEnabled[] = "Binded";
constexpr char kVendorDescriptionPrefix[] = "Norvane PCI";
constexpr char kUnbindPrefix[] = "/ub /b ";
constexpr char kBindPrefix[] = "/pb /b ";
constexpr char kPathSeparator[] = " /b2 ";
constexpr char kFarWakeProtocol[] = "kwn_farwake60";
constexpr char16_t kDeviceNamePrefix[] = u"\\DEVICE\\";
constexpr size_t kDeviceNamePrefixChars = 8;
// VirtualAdapterKind.
constexpr int32_t kKindVlan = 0;
constexpr int32_t kKindTeam = 1;

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const char* name, const char* mode) { return File(std::fopen(name, mode)); }

// Reads one line of at most `limit` characters (its line end included);
// the rest of a longer line is read and dropped, so that it never counts
// as a line of its own. False at the end of the file.
bool ReadLine(std::FILE* file, size_t limit, std::string* line) {
  line->clear();
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (line->size() < limit) line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return any;
}

// The keep sets: protocols whose bindings the pass never checks or changes.
std::vector<std::string> KeepSet(CheckVariant variant) {
  const bool teaming = variant == CheckVariant::Teaming;
  const int32_t kind = State().virtualAdapterKind;
  const DriverGeneration generation = CurrentDriverGeneration();
  if (generation == DriverGeneration::Gen640 || generation == DriverGeneration::Gen630) {
    if (!teaming) return {"kwn_ndisprot", "ms_wfplwf_lower"};
    std::vector<std::string> keep = {"kwn_ndisprot"};
    if (kind == kKindTeam) keep.push_back("kwn_teampt");
    if (kind == kKindVlan) keep.push_back("kwn_vlanpt");
    return keep;
  }
  if (generation == DriverGeneration::Gen60) {
    if (!teaming) return {"kwn_kwndpt60", "ms_wfplwf_lower"};
    std::vector<std::string> keep = {"kwn_kwndpt60", "ms_wfplwf_lower"};
    if (kind == kKindTeam) keep.push_back("kwn_teampt");
    if (kind == kKindVlan) keep.push_back("kwn_vlanpt");
    return keep;
  }
  std::vector<std::string> keep = {"kwn_kwndpt5x", "kwl_teaming_pt"};
  if (teaming && kind == kKindVlan) keep.push_back("kwl_vlan_pt");
  return keep;
}

bool FoldedEqual(char a, char b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return fold(a) == fold(b);
}

// Field 2 begins with `id`, compared over the id's own length.
bool BeginsWithId(std::string_view field2, std::string_view id, bool ignoreCase) {
  if (id.empty() || field2.size() < id.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if (ignoreCase ? !FoldedEqual(field2[i], id[i]) : field2[i] != id[i]) return false;
  }
  return true;
}

std::u16string Command(std::string_view text) {
  std::u16string command;
  for (char c : text) command.push_back(static_cast<unsigned char>(c));
  return command;
}

void WriteText(std::FILE* file, const std::string& text) { std::fwrite(text.data(), 1, text.size(), file); }

// The first line of bsts.txt says "Binded"; an unreadable file counts as
// empty.
bool StateSaysEnabled() {
  File state = Open(kBindingStateFile, "rb");
  if (!state) return false;
  std::string line;
  ReadLine(state.get(), kMaxStateLineChars, &line);
  return line.compare(0, std::strlen(kStateEnabled), kStateEnabled) == 0;
}

// bndis.txt to newbind.txt, or ubndis.txt to newubnd.txt: one list line
// "PROTOCOL PATH" CR LF per script line, through a text-mode stream's eyes
// (on disk: CR CR LF).
void Convert(const char* from, const char* to, bool dropFarWake) {
  // Only this pass's list may be taken for the tool's next run.
  std::remove(to);
  File script = Open(from, "rb");
  if (!script) return;
  File list = Open(to, "wb");
  if (!list) return;
  std::string line;
  while (ReadLine(script.get(), kMaxScriptLineChars, &line)) {
    std::string protocol;
    std::string path;
    if (!ConvertScriptLine(line, &protocol, &path)) continue;
    if (dropFarWake && protocol == kFarWakeProtocol) continue;
    WriteText(list.get(), protocol + " " + path + "\r\r\n");
  }
}

}  // namespace

bool IsSafeToolText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const auto unit = static_cast<unsigned char>(c);
    if (unit <= 0x20 || unit >= 0x7F || c == '"') return false;
  }
  return true;
}

bool ParsePathLine(std::string_view line, PathLine* parsed) {
  // Fields as a tokenizer on "," sees them: leading separators skipped.
  size_t at = line.find_first_not_of(',');
  if (at == std::string_view::npos) return false;
  size_t end = line.find(',', at);
  if (end == std::string_view::npos) return false;
  const std::string_view field1 = line.substr(at, end - at);
  at = line.find_first_not_of(',', end);
  if (at == std::string_view::npos) return false;
  end = line.find(',', at);
  const std::string_view field2 = line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  if (field1.size() > kMaxPathField1Chars) return false;
  // The protocol: field 1 up to its first "-" or ">", leading ones skipped.
  const size_t start = field1.find_first_not_of("->");
  if (start == std::string_view::npos) return false;
  const size_t stop = field1.find_first_of("->", start);
  const std::string_view protocol = field1.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
  // Both go onto the tool's command line.
  if (!IsSafeToolText(field1) || !IsSafeToolText(protocol)) return false;
  parsed->path = std::string(field1);
  parsed->protocol = std::string(protocol);
  parsed->field2 = std::string(field2);
  return true;
}

bool ConvertScriptLine(std::string_view line, std::string* protocol, std::string* path) {
  const size_t prefix = std::strlen(kBindPrefix);
  if (line.size() < prefix ||
      (line.compare(0, prefix, kBindPrefix) != 0 && line.compare(0, prefix, kUnbindPrefix) != 0)) {
    return false;
  }
  const size_t space = line.find(' ', prefix);
  if (space == std::string_view::npos || line.compare(space, std::strlen(kPathSeparator), kPathSeparator) != 0) {
    return false;
  }
  const size_t pathStart = space + std::strlen(kPathSeparator);
  const size_t pathEnd = line.find_first_of("\r\n", pathStart);
  *protocol = std::string(line.substr(prefix, space - prefix));
  *path = std::string(line.substr(pathStart, pathEnd == std::string_view::npos ? std::string_view::npos : pathEnd - pathStart));
  return IsSafeToolText(*protocol) && IsSafeToolText(*path);
}

CheckOutcome RunCheckPass(CheckVariant variant, const std::vector<std::string>& ids) {
  const bool teaming = variant == CheckVariant::Teaming;
  // The tool's answers and the disable list of an earlier run must not be
  // taken for this run's.
  std::remove(kPathListFile);
  std::remove(kDisableListFile);
  if (RunToolAndWait(kListBindingsCommand) == -1) return CheckOutcome::ToolFailed;

  const std::vector<std::string> keep = KeepSet(variant);
  {
    File paths = Open(kPathListFile, "rb");
    File bind = Open(kBindScriptFile, teaming ? "ab" : "wb");
    File unbind = Open(kUnbindScriptFile, "wb");
    File check = Open(kCheckScriptFile, teaming ? "ab" : "wb");
    if (paths && bind && unbind && check) {
      std::string line;
      while (ReadLine(paths.get(), kMaxPathLineChars, &line)) {
        PathLine parsed;
        if (!ParsePathLine(line, &parsed)) continue;
        for (const std::string& id : ids) {
          if (!BeginsWithId(parsed.field2, id, teaming)) continue;
          if (std::find(keep.begin(), keep.end(), parsed.protocol) != keep.end()) continue;
          std::remove(kBindingStateFile);
          const std::string checkCommand =
              "kwnbind.exe /cb /b " + parsed.protocol + " /b2 " + parsed.path + " /b3 bsts.txt";
          if (RunToolAndWait(Command(checkCommand)) == -1) return CheckOutcome::ToolFailed;
          if (!StateSaysEnabled()) continue;
          WriteText(unbind.get(), "/ub /b " + parsed.protocol + " /b2 " + parsed.path + "\n");
          WriteText(bind.get(), "/pb /b " + parsed.protocol + " /b2 " + parsed.path + "\n");
          WriteText(check.get(), "/cb /b " + parsed.protocol + " /b2 " + parsed.path + " /b3 bsts.txt\n");
        }
      }
    }
  }
  Convert(kBindScriptFile, kEnableListFile, false);
  Convert(kUnbindScriptFile, kDisableListFile, teaming);
  return CheckOutcome::Done;
}

namespace {

// An AdapterTable slot's adapter id: the device name without "\DEVICE\"
// and its "\n"; empty for a slot that holds no device name.
std::string IdOfSlot(int index) {
  const std::u16string name = DeviceNameInSlot(index);
  if (name.size() <= kDeviceNamePrefixChars || !StartsWithIgnoreCase(name, kDeviceNamePrefix)) return {};
  return LowBytes(name.substr(kDeviceNamePrefixChars));
}

int CurrentAdapterCheck() {
  const int32_t current = State().adapterTable.currentIndex;
  const std::string id = current >= 0 ? IdOfSlot(current) : std::string();
  // Without a current adapter there is nothing to check: an empty id would
  // match every adapter.
  if (id.empty()) return 0;
  return RunCheckPass(CheckVariant::CurrentAdapter, {id}) == CheckOutcome::Done ? 1 : 0;
}

// The caller's wide multi-string. False for an id longer than the pass
// takes; ids beyond the first kMaxTeamIds are ignored.
bool TeamIds(const LanoricWChar* list, std::vector<std::string>* ids) {
  if (list == nullptr) return false;
  const char16_t* at = AsUtf16(list);
  while (ids->size() < kMaxTeamIds) {
    size_t length = 0;
    while (length <= kMaxTeamIdChars && at[length] != u'\0') ++length;
    if (length > kMaxTeamIdChars) return false;
    if (length == 0) break;
    ids->push_back(LowBytes(std::u16string_view(at, length)));
    at += length + 1;
  }
  return true;
}

CheckOutcome TeamingCheck(const LanoricWChar* list) {
  std::vector<std::string> ids;
  if (!TeamIds(list, &ids)) return CheckOutcome::Refused;
  return RunCheckPass(CheckVariant::Teaming, ids);
}

CheckOutcome VendorAdaptersCheck() {
  ByteBuffer buffer(sizeof(AdapterList));
  if (!buffer.Ok()) return CheckOutcome::Refused;
  auto* list = reinterpret_cast<AdapterList*>(buffer.data());
  std::vector<std::string> ids;
  if (API_GetAdapterList_W(list) == 1) {
    const uint32_t count = list->AdapterCount < LANORIC_MAX_ADAPTERS ? list->AdapterCount : LANORIC_MAX_ADAPTERS;
    const std::u16string prefix = Widen(kVendorDescriptionPrefix);
    for (uint32_t i = 0; i < count && ids.size() < kMaxVendorAdapters; ++i) {
      // Only bound adapters have a device name of this enumeration.
      if (list->EntryKind[i] == LANORIC_ENTRY_TEAM || list->IsPppoe[i] != 0) continue;
      const char16_t* description = AsUtf16(list->Description[i]);
      const std::u16string_view text(description, WideLengthInSlot(description, LANORIC_DESCRIPTION_CHARS));
      if (!StartsWith(text, prefix)) continue;
      std::string id = IdOfSlot(static_cast<int>(i));
      if (!id.empty()) ids.push_back(std::move(id));
    }
  }
  return RunCheckPass(CheckVariant::VendorAdapters, ids);
}

// The disable run after a check pass; a pass that refused leaves nothing
// to run.
int Disable(CheckOutcome outcome, bool deleteList) {
  if (outcome == CheckOutcome::Refused) return 0;
  if (RunToolAndWait(kDisableCommand) == -1) return 0;
  if (deleteList) std::remove(kDisableListFile);
  return 1;
}

}  // namespace

}  // namespace lanoric

using lanoric::GuardExport;

extern "C" {

int Chkbind_Ptl(void) {
  return GuardExport(0, [] { return lanoric::CurrentAdapterCheck(); });
}

int ChkbindTeaming_Ptl(const LanoricWChar* adapterIds) {
  return GuardExport(0, [&] { return lanoric::TeamingCheck(adapterIds) == lanoric::CheckOutcome::Done ? 1 : 0; });
}

int KwnChkbind_Ptl(void) {
  return GuardExport(0, [] { return lanoric::VendorAdaptersCheck() == lanoric::CheckOutcome::Done ? 1 : 0; });
}

int Unbind_Ptl(void) {
  return GuardExport(0, [] {
    const int32_t current = lanoric::State().adapterTable.currentIndex;
    const std::string id = current >= 0 ? lanoric::IdOfSlot(current) : std::string();
    if (id.empty()) return 0;
    return lanoric::Disable(lanoric::RunCheckPass(lanoric::CheckVariant::CurrentAdapter, {id}), false);
  });
}

int UnbindTeaming_Ptl(const LanoricWChar* adapterIds) {
  return GuardExport(0, [&] { return lanoric::Disable(lanoric::TeamingCheck(adapterIds), false); });
}

int KwnUnbind_Ptl(void) {
  return GuardExport(0, [] { return lanoric::Disable(lanoric::VendorAdaptersCheck(), true); });
}

int bind_Ptl(void) {
  return GuardExport(0, [] {
    if (lanoric::RunToolAndWait(lanoric::kEnableCommand) == -1) return 0;
    std::remove(lanoric::kBindScriptFile);
    std::remove(lanoric::kCheckScriptFile);
    std::remove(lanoric::kEnableListFile);
    return 1;
  });
}

}  // extern "C"
