// Windows Sockets on the simulated machine: start-up and clean-up, and UDP
// sockets whose datagrams are recorded instead of sent.
#include <cstring>

#include "platform/platform.h"
#include "sim/host_internal.h"

namespace sim {
namespace {

using Kind = Machine::HandleObject::Kind;

// The low byte holds the major number and the high byte the minor one, so MajorOf(0x0102) is 2 and
// MinorOf(0x0102) is 1, which means version 2.1.
constexpr os::WORD kHighestVersion = 0x0202;  // 2.2
constexpr uint32_t kWsaEfault = 10014;
constexpr uint32_t kWsaEacces = 10013;
constexpr uint32_t kWsaEnotsock = 10038;
constexpr uint32_t kWsaEprotonosupport = 10043;
constexpr uint32_t kWsaEsocktnosupport = 10044;
constexpr uint32_t kWsaEnoprotoopt = 10042;
constexpr uint32_t kWsaEafnosupport = 10047;
constexpr uint32_t kWsaNotInitialised = 10093;
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

uint8_t MajorOf(os::WORD version) { return static_cast<uint8_t>(version & 0xFF); }
uint8_t MinorOf(os::WORD version) { return static_cast<uint8_t>(version >> 8); }

// Start-ups are counted, not flagged: after two successful WSAStartup calls, one WSACleanup still
// leaves sockets usable.
bool StartedUp() { return CurrentMachine().WinsockStartups() > 0; }

// Reading the bytes in memory order gives the same result whatever the byte order of the host:
// 192, 168, 0, 1 becomes 0xC0A80001.
uint32_t FromNetworkOrder32(uint32_t value) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The bytes 0x1F, 0x90 become 0x1F90, port 8080.
uint16_t FromNetworkOrder16(uint16_t value) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

int SocketError(uint32_t error) {
  SetError(error);
  return os::SOCKET_ERROR;
}

// Null means that the value does not name a socket; the callers report that as error 10038.
Machine::HandleObject* SocketOf(os::SOCKET s) { return LookupObject(reinterpret_cast<const void*>(s), Kind::Socket); }

}  // namespace
}  // namespace sim

namespace os {

using sim::Machine;

// The error code is the return value itself here, whereas the other socket calls set the last
// error and return a failure value.
int WSAStartup(WORD versionRequested, WSADATA* data) {
  if (auto error = sim::InjectedFault("WSAStartup")) return static_cast<int>(*error);
  if (sim::MajorOf(versionRequested) == 0) return static_cast<int>(WSAVERNOTSUPPORTED);
  if (data == nullptr) return static_cast<int>(sim::kWsaEfault);
  // The version used is the one asked for, up to the highest this stack has.
  const bool aboveHighest = sim::MajorOf(versionRequested) > sim::MajorOf(sim::kHighestVersion) ||
                            (sim::MajorOf(versionRequested) == sim::MajorOf(sim::kHighestVersion) &&
                             sim::MinorOf(versionRequested) > sim::MinorOf(sim::kHighestVersion));
  // The major number decides before the minor one: a request for 1.1 is kept, while 2.3 and 3.0
  // both become 2.2.
  data->wVersion = aboveHighest ? sim::kHighestVersion : versionRequested;
  data->wHighVersion = sim::kHighestVersion;
  // Counted only once nothing can fail any more, so a failed start-up needs no matching
  // WSACleanup.
  ++sim::CurrentMachine().WinsockStartups();
  return 0;
}

int WSACleanup() {
  if (auto error = sim::InjectedFault("WSACleanup")) return sim::SocketError(*error);
  // This check also keeps the count from dropping below zero.
  if (!sim::StartedUp()) return sim::SocketError(sim::kWsaNotInitialised);
  --sim::CurrentMachine().WinsockStartups();
  return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }

SOCKET socket(int family, int type, int protocol) {
  if (auto error = sim::InjectedFault("socket")) {
    sim::SetError(*error);
    return INVALID_SOCKET;
  }
  // The first failing check decides the error: a stream socket asked for before WSAStartup reports
  // 10093, not 10044.
  uint32_t error = 0;
  if (!sim::StartedUp()) {
    error = sim::kWsaNotInitialised;
  } else if (family != AF_INET) {
    error = sim::kWsaEafnosupport;
  } else if (type != SOCK_DGRAM) {
    error = sim::kWsaEsocktnosupport;
  } else if (protocol != 0 && protocol != IPPROTO_UDP) {
    error = sim::kWsaEprotonosupport;
  }
  if (error != 0) {
    sim::SetError(error);
    return INVALID_SOCKET;
  }
  auto object = std::make_unique<Machine::HandleObject>();
  // SocketOf looks handles up by this kind, so it must be set before the object is handed over.
  object->kind = Machine::HandleObject::Kind::Socket;
  // The machine owns the object from here on; the caller holds only the handle, cast to a SOCKET
  // and cast back by SocketOf and closesocket.
  return reinterpret_cast<SOCKET>(sim::CurrentMachine().AddHandle(std::move(object)));
}

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength) {
  if (auto error = sim::InjectedFault("setsockopt")) return sim::SocketError(*error);
  Machine::HandleObject* object = sim::SocketOf(s);
  if (object == nullptr) return sim::SocketError(sim::kWsaEnotsock);
  if (level != SOL_SOCKET || optionName != SO_BROADCAST) return sim::SocketError(sim::kWsaEnoprotoopt);
  if (optionValue == nullptr || optionLength < 1) return sim::SocketError(sim::kWsaEfault);
  int value = 0;
  // At most the size of an int is copied. A shorter value fills the first bytes and the rest stay
  // zero, so a single byte of 1 still counts as true.
  std::memcpy(&value, optionValue, optionLength < static_cast<int>(sizeof value) ? optionLength : sizeof value);
  object->broadcast = value != 0;
  return 0;
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR_IN* to, int toLength) {
  (void)flags;
  if (auto error = sim::InjectedFault("sendto")) return sim::SocketError(*error);
  Machine::HandleObject* object = sim::SocketOf(s);
  if (object == nullptr) return sim::SocketError(sim::kWsaEnotsock);
  // A null buffer is accepted with length 0, which records an empty datagram.
  if (length < 0 || (buffer == nullptr && length > 0)) return sim::SocketError(WSAEINVAL);
  if (to == nullptr || toLength < static_cast<int>(sizeof(SOCKADDR_IN))) return sim::SocketError(sim::kWsaEfault);
  if (to->sin_family != AF_INET) return sim::SocketError(sim::kWsaEafnosupport);
  sim::DatagramRecord datagram;
  datagram.address = sim::FromNetworkOrder32(to->sin_addr);
  datagram.port = sim::FromNetworkOrder16(to->sin_port);
  // Copied at the time of sending, so a later setsockopt does not change what was recorded.
  datagram.broadcastAllowed = object->broadcast;
  // A broadcast needs the socket's permission; a directed broadcast address
  // cannot be told apart here without the subnet, so only the limited one is
  // checked.
  if (datagram.address == sim::kLimitedBroadcast && !object->broadcast) return sim::SocketError(sim::kWsaEacces);
  if (length > 0) datagram.payload.assign(buffer, buffer + length);
  Machine& machine = sim::CurrentMachine();
  sim::TraceEvent event;
  event.kind = "datagram";
  event.result = 1;
  // A copy, because the datagram itself is moved into the machine's list at the end; everything
  // the event needs must be read before that move.
  event.input = datagram.payload;
  event.code = datagram.port;
  event.text = std::to_string(datagram.address >> 24) + "." + std::to_string((datagram.address >> 16) & 0xFF) + "." +
               std::to_string((datagram.address >> 8) & 0xFF) + "." + std::to_string(datagram.address & 0xFF) + ":" +
               std::to_string(datagram.port);
  event.timeMs = machine.Clock().NowMs();
  machine.Trace().Record(std::move(event));
  machine.Datagrams().push_back(std::move(datagram));
  return length;
}

int closesocket(SOCKET s) {
  if (auto error = sim::InjectedFault("closesocket")) return sim::SocketError(*error);
  // Without this lookup, a handle of another kind could be removed through closesocket.
  if (sim::SocketOf(s) == nullptr) return sim::SocketError(sim::kWsaEnotsock);
  sim::CurrentMachine().RemoveHandle(reinterpret_cast<HANDLE>(s));
  return 0;
}

}  // namespace os
