// The frame path's data: what lies beyond each adapter's transmit side (the
// wire and its far end), the loop points that can turn a frame back, and the
// receive filter. protocol_io.cpp moves the frames; this header says where
// they go.
//
// Loop points are data, asked in one place. A frame that leaves an adapter
// goes, in this order:
//   1. MAC loopback closed  -> back to its own receive side, no link needed;
//   2. PHY loopback closed  -> the same;
//   3. no link (PhyLinkStatus in sim/nic/phy.*)  -> lost;
//   4. external loopback plug  -> back to its own receive side;
//   5. a cable to another adapter of the machine  -> that adapter's receive
//      side (when its link is up too);
//   6. the link partner: silent, echo (the frame comes back: the partner's
//      loop point), peer-test responder or initiator.
// Frames from the wire (foreign traffic, the partner, a peer adapter) need
// the link up, and a PHY that is not in its loopback (which cuts it off from
// the wire). Every frame that reaches a receive side passes the filter
// (OID_GEN_CURRENT_PACKET_FILTER) before it is counted and queued.
//
// The hook for chip-specific loopback recognition: LoopPointClosed's MAC
// arm reads the transmit configuration register (0x40, loopback bits 17-18
// = 01) and its PHY arm BMCR bit 14 (page 0 register 0); besides, each arm
// is closed while the adapter's `LoopMarkers` flag is set. Code that
// recognises a chip's own way into loopback (a vendor register sequence)
// sets and clears those flags, and nothing else of the frame path changes.
// The PHY marker has one such writer: UpdatePhyLoopback
// (sim/nic/selftest_hardware.cpp), which looks at the chip's own loopback
// registers after every vendor request and sets or clears the marker when
// the PHY goes into or out of its loopback (PhyLoopbackActive).
//
// Loop faults (WireConfig::loopFault) strike the frames the MAC loopback,
// the PHY loopback or the plug turn back; the driver's loopback count
// (0xFF4A1004/0xFF4A1005) counts only frames that come back as they left.
//
// Freestanding: fixed arrays, no heap, no library.
#pragma once

#include <stdint.h>

namespace nic {

struct DeviceModel;
struct AdapterState;

enum class PartnerMode : uint8_t {
  Silent,         // takes every frame, sends nothing
  Echo,           // sends every frame back unchanged
  PeerResponder,  // answers each peer-test request with a reply
  PeerInitiator,  // sends peer-test requests: the first one after its delay, each next one a delay after a reply
};

enum class TransmitterMode : uint8_t {
  Working,
  Stalled,  // writes are taken and never complete (until cancelled)
  Failing,  // writes complete with ERROR_GEN_FAILURE, nothing is sent
};

// Faults of the loop points that turn a frame back inside the adapter or
// at its plug: the frame is lost there, comes back with its payload (the
// bytes after the 14-byte header) zeroed, or with one payload byte changed.
enum class LoopFault : uint8_t { None, Drop, Zero, Corrupt };
// The loop points a LoopFault strikes (WireConfig::loopFaultAt); none named
// is every one of them.
inline constexpr uint8_t kLoopFaultAtMac = 0x01;
inline constexpr uint8_t kLoopFaultAtPhy = 0x02;
inline constexpr uint8_t kLoopFaultAtPlug = 0x04;

// What the host says about one adapter's wire.
struct WireConfig {
  PartnerMode partner;
  uint32_t partnerDelayMs;     // the partner's answer (or next request) comes this long after
  bool partnerMacSet;          // false: kDefaultPartnerMac with the last byte the adapter's slot + 1
  uint8_t partnerMac[6];       // the address the partner sends from
  uint32_t partnerRequests;    // initiator: requests it sends in all (0: no limit)
  bool loopbackPlug;           // an external loopback plug in the port
  TransmitterMode transmitter;
  bool peerSet;                // a cable to another adapter of the machine
  uint32_t peerAdapter;        // the adapter at its other end (the slot number)
  LoopFault loopFault;         // what the loop points below do to a frame
  uint8_t loopFaultAt;         // kLoopFaultAt* bits; 0: every loop point
  bool loopbackLinkNever;      // the PHY in its loopback never reports a link
};
inline constexpr uint8_t kDefaultPartnerMac[6] = {0x02, 0x4E, 0x4C, 0x50, 0x00, 0x00};

// A wire that says nothing: a silent partner, no plug, a working transmitter.
inline WireConfig DefaultWireConfig() {
  WireConfig wire{};
  wire.partner = PartnerMode::Silent;
  wire.transmitter = TransmitterMode::Working;
  return wire;
}

enum class LoopPoint : uint8_t { MacLoopback, PhyLoopback, ExternalPlug, LinkPartner };

// Loop markers a chip's own loopback sequences set (see above).
struct LoopMarkers {
  bool macLoopback;
  bool phyLoopback;
};

// Whether the loop point turns the adapter's frames back now. The plug and
// the partner arms need no link here: the frame path asks for the link
// before them.
bool LoopPointClosed(DeviceModel& model, AdapterState& adapter, LoopPoint point);

// The receive filter of the miniport (NDIS_PACKET_TYPE_* bits). Its
// power-on value is the one the protocol driver sets when it binds:
// directed, multicast and broadcast.
inline constexpr uint32_t kPowerOnPacketFilter = 0x01 | 0x02 | 0x08;
// The bits the miniport takes; a set with others fails with ERROR_NOT_SUPPORTED.
inline constexpr uint32_t kSupportedPacketFilter = 0x01 | 0x02 | 0x04 | 0x08 | 0x20;
// Whether a frame for `destination` passes `filter` on an adapter whose
// address is `own`. No multicast list is kept, so the multicast bit alone
// passes no multicast frame; all-multicast passes every one.
bool PassesPacketFilter(uint32_t filter, const uint8_t* own, const uint8_t* destination);

// The OID's answers for the miniport: query (4 bytes) and set.
uint32_t QueryPacketFilter(DeviceModel& model, AdapterState& adapter, uint8_t* answer, uint32_t length,
                           uint32_t* written);
uint32_t SetPacketFilter(DeviceModel& model, AdapterState& adapter, const uint8_t* data, uint32_t length);

// --------------------------------------------------------- the frame log
// Every frame the path moves, for the host's trace: drained in order with
// NextFrameLogEntry.
enum class FrameEvent : uint8_t {
  Sent,      // left the adapter's transmit side
  Received,  // passed the filter at a receive side
  Filtered,  // refused by the receive filter
  Lost,      // went nowhere: no link, or a receive side that is not there
};
enum class FrameRoute : uint8_t {
  Wire,          // the cable (foreign traffic, the partner's silence)
  MacLoopback,
  PhyLoopback,
  Plug,
  Partner,
  PeerAdapter,   // the adapter at the other end of the cable
  NoLink,
};
inline constexpr uint32_t kFrameLogEntries = 16;
inline constexpr uint32_t kFrameLogBytes = 1514;
struct FrameLogEntry {
  uint32_t adapter;
  FrameEvent event;
  FrameRoute route;
  int32_t peer;  // PeerAdapter: the adapter at the other end, else -1
  uint64_t atMs;
  uint32_t length;
  uint8_t bytes[kFrameLogBytes];
};

// Per-adapter state of the frame path, reset at power-on.
struct FramePathState {
  uint32_t packetFilter;
  LoopMarkers markers;
  uint64_t filteredFrames;   // refused by the filter
  uint64_t lostFrames;       // sent with no link
  uint64_t loopFaultFrames;  // frames a loop fault dropped, zeroed or changed
  uint64_t nextRequestAtMs;  // initiator: when it sends its next request (kNoEvent: none)
  uint32_t requestsSent;
  uint32_t repliesSeen;      // initiator: replies that reached the partner
};

}  // namespace nic
