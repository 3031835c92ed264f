// The conformance suite's machine on Windows: the real registry. Each test
// gets a scratch key under HKLM\SOFTWARE that no other run uses, and the key
// goes again afterwards, from both registry views.
//
// Our declarations come before the Windows headers, which define their names
// as macros.
#include "platform/conformance_fixture.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace conformance {

namespace {

constexpr wchar_t kScratchParent[] = L"SOFTWARE\\LanoricConformance";
constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

std::wstring ToWide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Removes the key at `path` with everything beneath it, as seen in `view`.
void DeleteInView(const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
  }
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
}

}  // namespace

std::u16string PrepareMachine() {
  static unsigned sequence = 0;
  std::wstring leaf = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
                      std::to_wstring(++sequence);
  std::wstring path = std::wstring(kScratchParent) + L"\\" + leaf;
  for (REGSAM view : kViews) DeleteInView(path, view);
  return std::u16string(path.begin(), path.end());
}

void CleanUpMachine(const std::u16string& scratchPath) {
  const std::wstring path = ToWide(scratchPath);
  for (REGSAM view : kViews) {
    DeleteInView(path, view);
    // The parent goes too once no other run holds a key beneath it.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kScratchParent, view, 0);
  }
}

std::u16string ScratchDirectory() {
  wchar_t path[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH + 1, path);
  std::wstring directory(path, length);
  if (directory.empty() || directory.back() != L'\\') directory += L'\\';
  return std::u16string(directory.begin(), directory.end());
}

}  // namespace conformance

// The pending read source on Windows: the client end of a message-mode named
// pipe, opened for overlapped I/O; the fixture writes each delivery into the
// server end from a thread of its own after the delay.
namespace conformance {

namespace {

constexpr DWORD kPipeBufferBytes = 64 * 1024;  // the test's writes complete into it

struct PipeSource {
  HANDLE server = INVALID_HANDLE_VALUE;
  std::vector<HANDLE> writers;  // threads delivering data
};

struct Delivery {
  HANDLE server;
  std::vector<uint8_t> bytes;
  DWORD afterMs;
};

DWORD WINAPI DeliverLater(void* parameter) {
  Delivery* delivery = static_cast<Delivery*>(parameter);
  Sleep(delivery->afterMs);
  DWORD written = 0;
  BOOL ok = WriteFile(delivery->server, delivery->bytes.data(), static_cast<DWORD>(delivery->bytes.size()), &written,
                      nullptr);
  delete delivery;
  return ok ? 0 : 1;
}

}  // namespace

bool OpenPendingReadSource(PendingReadSource* source) {
  static unsigned sequence = 0;
  const std::wstring name = L"\\\\.\\pipe\\lanoric-conformance-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++sequence);
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   1, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return false;
  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    CloseHandle(server);
    return false;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(client, &mode, nullptr, nullptr)) {
    CloseHandle(client);
    CloseHandle(server);
    return false;
  }
  auto* pipe = new PipeSource;
  pipe->server = server;
  source->handle = reinterpret_cast<os::HANDLE>(client);
  source->backend = pipe;
  return true;
}

bool DeliverAfter(PendingReadSource& source, const std::vector<uint8_t>& bytes, uint32_t afterMs) {
  auto* pipe = static_cast<PipeSource*>(source.backend);
  if (pipe == nullptr) return false;
  auto* delivery = new Delivery{pipe->server, bytes, afterMs};
  HANDLE thread = CreateThread(nullptr, 0, DeliverLater, delivery, 0, nullptr);
  if (thread == nullptr) {
    delete delivery;
    return false;
  }
  pipe->writers.push_back(thread);
  return true;
}

void ClosePendingReadSource(PendingReadSource& source) {
  auto* pipe = static_cast<PipeSource*>(source.backend);
  if (pipe != nullptr) {
    for (HANDLE thread : pipe->writers) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
  }
  HANDLE client = reinterpret_cast<HANDLE>(source.handle);
  if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  if (pipe != nullptr) {
    CloseHandle(pipe->server);
    delete pipe;
  }
  source.handle = reinterpret_cast<os::HANDLE>(INVALID_HANDLE_VALUE);
  source.backend = nullptr;
}

}  // namespace conformance

// The helper program of the process cases and scratch directories for them.
namespace conformance {

// The helper program is built next to the test program.
std::u16string HelperProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring program(path, length);
  size_t last = program.find_last_of(L'\\');
  program.resize(last == std::wstring::npos ? 0 : last);
  return std::u16string(program.begin(), program.end());
}

std::u16string MakeScratchDirectory() {
  static unsigned sequence = 0;
  wchar_t temp[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path = std::wstring(temp, length) + L"lanoric-conformance-" + std::to_wstring(GetCurrentProcessId()) +
                      L"-" + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++sequence);
  if (!CreateDirectoryW(path.c_str(), nullptr)) return {};
  // The long form, as a process started there sees it.
  wchar_t full[MAX_PATH];
  length = GetLongPathNameW(path.c_str(), full, MAX_PATH);
  if (length != 0 && length < MAX_PATH) path.assign(full, length);
  return std::u16string(path.begin(), path.end());
}

void RemoveScratchDirectory(const std::u16string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(ToWide(path)), ignored);
}

}  // namespace conformance
