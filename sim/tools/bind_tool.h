// The vendor's bind tool, kwnbind.exe, as a program of the simulated
// machine. It works on the machine's network configuration
// (sim/netcfg_model.h) and exchanges 8-bit text files with its caller in
// its current directory:
//
//   kwnbind.exe /sb /b FILE            every binding path of every adapter,
//                                      one line each: PATH,{ADAPTER GUID},DESCRIPTION CR LF
//   kwnbind.exe /cb /b OWNER /b2 PATH /b3 FILE
//                                      "Binded" CR LF when that path is enabled,
//                                      "Unbinded" CR LF when disabled, "NoPath" CR LF
//                                      when there is no such path
//   kwnbind.exe /mub /b FILE           disables every binding the list names
//   kwnbind.exe /mpb /b FILE           enables every binding the list names
//   kwnbind.exe /i /f INF /p COMPONENT installs a driver (the install form)
//
// PATH is the owner's component id, "->", and the adapter's bind name (its
// instance GUID in braces), e.g. "ms_tcpip->{7D2E0000-4E4C-4D00-8000-000000000001}";
// a list line is OWNER, one blank and PATH, ended by any run of CR and LF.
// The changing commands take the configuration's write lock for their run
// and change nothing when another program holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/tool_models.h"

namespace sim {

class NetCfgModel;
struct NetBindingPath;

// Exit codes.
inline constexpr uint32_t kBindToolOk = 0;
inline constexpr uint32_t kBindToolUsage = 1;          // a command line it does not know
inline constexpr uint32_t kBindToolFileError = 2;      // a file it cannot read or write
inline constexpr uint32_t kBindToolNotFound = 3;       // a path it was given does not exist (the others were done)
inline constexpr uint32_t kBindToolLocked = 4;         // another program holds the write lock

// The description the tool gives when it takes the write lock.
inline constexpr char16_t kBindToolLockClient[] = u"Norvane Bind Tool";

// Run times on the virtual clock.
inline constexpr uint32_t kBindToolListMs = 300;
inline constexpr uint32_t kBindToolCheckMs = 50;
inline constexpr uint32_t kBindToolChangeMs = 400;
inline constexpr uint32_t kBindToolChangePerLineMs = 100;

// The path text the tool writes and accepts back.
std::u16string BindToolPathText(const NetCfgModel& model, const NetBindingPath& path);

ToolModel BindToolModel();

}  // namespace sim
