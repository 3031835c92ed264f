// The packet exports end to end: frames that leave through the model's frame
// path and come back from the wire's far end (an echoing partner, a loopback
// plug, a peer-test partner, a cable to another adapter, foreign traffic),
// each export on its main path and a failure path. Written against the
// public header, so that the same checks run on the simulated machine and
// under Wine against the kernel-mode build of the device model.
#include <cstring>
#include <vector>

#include "channel/driver_contract.h"
#include "endtoend/end_to_end_fixture.h"
#include "sim/nic/device_model.h"

namespace end_to_end {
namespace {

namespace dc = driver_contract;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSentinelByte = 0xCD;
const Bytes kRevAMac = {0x00, 0xE0, 0x4C, 0x68, 0x01, 0xA1};
const Bytes kRevBMac = {0x00, 0xE0, 0x4C, 0x68, 0x02, 0xB2};
// The partner of the port in slot 0, when no address is configured for it.
const Bytes kPartnerOfRevA = {0x02, 0x4E, 0x4C, 0x50, 0x00, 0x01};
const Bytes kTestType = {0x2E, 0x7D};
constexpr size_t kShortData = 256;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
Bytes Counting(size_t from, size_t count) {
  Bytes bytes(count);
  for (size_t k = 0; k < count; ++k) bytes[k] = static_cast<uint8_t>((from + k) & 0xFF);
  return bytes;
}

MachineEdits::Wire WireOf(int adapter, nic::PartnerMode partner) {
  MachineEdits::Wire wire{adapter, nic::DefaultWireConfig()};
  wire.wire.partner = partner;
  return wire;
}

// The frames of one kind, in order.
std::vector<SeenFrame> Only(const std::vector<SeenFrame>& frames, nic::FrameEvent event) {
  std::vector<SeenFrame> picked;
  for (const SeenFrame& frame : frames) {
    if (frame.event == event) picked.push_back(frame);
  }
  return picked;
}

TEST_F(EndToEnd, TheShortTestFrameGoesOutAndTheEchoBringsItBack) {
  edits.wires = {WireOf(kRevA, nic::PartnerMode::Echo)};
  StartAndSelect(kRevA);
  const Bytes data = Counting(7, kShortData);
  ASSERT_EQ(DoWriteProcData(data.data()), 1);
  const std::vector<SeenFrame> frames = TakeFrames();
  const std::vector<SeenFrame> sent = Only(frames, nic::FrameEvent::Sent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].adapter, kRevA);
  EXPECT_EQ(sent[0].bytes, Concat({kRevAMac, kRevAMac, kTestType, data}));
  ASSERT_EQ(Only(frames, nic::FrameEvent::Received).size(), 1u);

  Bytes out(kShortData, kSentinelByte);
  ASSERT_EQ(DoReadProcData(out.data()), 1);
  EXPECT_EQ(out, data);

  // The echo of a second frame waits for the reader that takes only what
  // is there already.
  const Bytes second = Counting(100, kShortData);
  ASSERT_EQ(DoWriteProcData(second.data()), 1);
  Bytes immediate(kShortData, kSentinelByte);
  ASSERT_EQ(DoReadProcDataIMD(immediate.data()), 1);
  EXPECT_EQ(immediate, second);
}

TEST_F(EndToEnd, WithNothingComingBackTheReadsGiveUpAndLeaveTheBuffer) {
  StartAndSelect(kRevA);  // a silent partner
  const Bytes data = Counting(0, kShortData);
  ASSERT_EQ(DoWriteProcData(data.data()), 1);
  const std::vector<SeenFrame> frames = TakeFrames();
  EXPECT_EQ(Only(frames, nic::FrameEvent::Sent).size(), 1u);
  EXPECT_TRUE(Only(frames, nic::FrameEvent::Received).empty());
  Bytes out(kShortData, kSentinelByte);
  EXPECT_EQ(DoReadProcData(out.data()), 0);
  EXPECT_EQ(out, Bytes(kShortData, kSentinelByte));
  EXPECT_EQ(DoReadProcDataIMD(out.data()), 0);
  EXPECT_EQ(out, Bytes(kShortData, kSentinelByte));
}

TEST_F(EndToEnd, AFailingTransmitterFailsTheWriteAndAPortWithoutLinkLosesTheFrame) {
  MachineEdits::Wire failing = WireOf(kRevA, nic::PartnerMode::Echo);
  failing.wire.transmitter = nic::TransmitterMode::Failing;
  edits.wires = {failing};
  StartAndSelect(kRevA);
  const Bytes data = Counting(0, kShortData);
  EXPECT_EQ(DoWriteProcData(data.data()), 0);
  EXPECT_EQ(API_SendPacket(data.data(), static_cast<int>(data.size())), 0);
  EXPECT_TRUE(TakeFrames().empty());

  edits = MachineEdits{};
  edits.wires = {WireOf(kRevA, nic::PartnerMode::Echo)};
  edits.linkDownAdapter = kRevA;
  StartAndSelect(kRevA);
  // The write itself completes: the frame is lost beyond the port.
  EXPECT_EQ(DoWriteProcData(data.data()), 1);
  const std::vector<SeenFrame> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].event, nic::FrameEvent::Lost);
  Bytes out(kShortData, kSentinelByte);
  EXPECT_EQ(DoReadProcDataIMD(out.data()), 0);
}

TEST_F(EndToEnd, ForeignFramesArriveOnTheClockAndTheTestFrameReaderSkipsThem) {
  const Bytes data = Counting(50, kShortData);
  // An IPv4 frame first, then a test frame from another station.
  edits.foreignFrames = {
      {kRevA, 100, Concat({kRevAMac, kRevBMac, {0x08, 0x00}, Counting(0, 46)})},
      {kRevA, 200, Concat({kRevAMac, kRevBMac, kTestType, data})},
  };
  StartAndSelect(kRevA);
  EXPECT_TRUE(TakeFrames().empty()) << "nothing arrives before its time";
  Bytes out(kShortData, kSentinelByte);
  ASSERT_EQ(DoReadProcData(out.data()), 1);
  EXPECT_EQ(out, data);
  const std::vector<SeenFrame> received = Only(TakeFrames(), nic::FrameEvent::Received);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].bytes[12], 0x08);
  EXPECT_EQ(received[1].bytes[12], 0x2E);
}

TEST_F(EndToEnd, ACallersFrameGoesOutAsItIsAndAPlugTurnsItBack) {
  MachineEdits::Wire plug = WireOf(kRevA, nic::PartnerMode::Silent);
  plug.wire.loopbackPlug = true;
  edits.wires = {plug};
  StartAndSelect(kRevA);
  const Bytes data = Counting(3, kShortData);
  const Bytes frame = Concat({kRevAMac, kRevBMac, kTestType, data});
  ASSERT_EQ(API_SendPacket(frame.data(), static_cast<int>(frame.size())), 1);
  const std::vector<SeenFrame> frames = TakeFrames();
  const std::vector<SeenFrame> sent = Only(frames, nic::FrameEvent::Sent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, frame);
  ASSERT_EQ(Only(frames, nic::FrameEvent::Received).size(), 1u);
  Bytes out(kShortData, kSentinelByte);
  ASSERT_EQ(DoReadProcDataIMD(out.data()), 1);
  EXPECT_EQ(out, data);

  // A transmitter that takes the frame and never sends it: the write gives
  // up, is cancelled and collected before the call returns.
  MachineEdits::Wire stalled = WireOf(kRevA, nic::PartnerMode::Echo);
  stalled.wire.transmitter = nic::TransmitterMode::Stalled;
  edits.wires = {stalled};
  StartAndSelect(kRevA);
  EXPECT_EQ(API_SendPacket(frame.data(), static_cast<int>(frame.size())), 0);
  EXPECT_TRUE(TakeFrames().empty());
  // The channel still works afterwards.
  uint8_t mac[6] = {};
  uint32_t returned = 0;
  EXPECT_EQ(API_GetOID(dc::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &returned), 1);
}

TEST_F(EndToEnd, PeerTestWithAResponderAndAnInitiatorOnTheWire) {
  MachineEdits::Wire responder = WireOf(kRevA, nic::PartnerMode::PeerResponder);
  responder.wire.partnerDelayMs = 30;
  edits.wires = {responder};
  StartAndSelect(kRevA);
  ASSERT_EQ(API_PTSendPkt(1, kPartnerOfRevA.data()), 1);
  const std::vector<SeenFrame> sent = Only(TakeFrames(), nic::FrameEvent::Sent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Concat({kPartnerOfRevA, kRevAMac, kTestType, {0x01}, Counting(0, 1499)}));
  uint8_t peer[6] = {};
  int kind = 0;
  ASSERT_EQ(APT_PTRecvPkt(peer, &kind, 1), 1);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(Bytes(peer, peer + 6), kPartnerOfRevA);

  MachineEdits::Wire initiator = WireOf(kRevA, nic::PartnerMode::PeerInitiator);
  initiator.wire.partnerDelayMs = 200;
  edits.wires = {initiator};
  StartAndSelect(kRevA);
  kind = 0;
  ASSERT_EQ(APT_PTRecvPkt(peer, &kind, 0), 1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(Bytes(peer, peer + 6), kPartnerOfRevA);
  EXPECT_EQ(API_PTSendPkt(2, peer), 1);

  // Without an adapter the read is refused at once.
  API_Close();
  ASSERT_EQ(API_Open(), 1);
  std::memset(peer, kSentinelByte, sizeof peer);
  kind = -7;
  EXPECT_EQ(APT_PTRecvPkt(peer, &kind, 0), 0);
  EXPECT_EQ(kind, -7);
  EXPECT_EQ(peer[0], kSentinelByte);
  EXPECT_EQ(API_PTSendPkt(1, kPartnerOfRevA.data()), 0);
}

TEST_F(EndToEnd, ACableBetweenTwoAdaptersCarriesThePeerRequest) {
  MachineEdits::Wire cable = WireOf(kRevA, nic::PartnerMode::Silent);
  cable.wire.peerSet = true;
  cable.wire.peerAdapter = kRevB;
  edits.wires = {cable};
  StartAndSelect(kRevA);
  ASSERT_EQ(API_PTSendPkt(1, kRevBMac.data()), 1);
  const std::vector<SeenFrame> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].event, nic::FrameEvent::Sent);
  EXPECT_EQ(frames[0].adapter, kRevA);
  EXPECT_EQ(frames[1].event, nic::FrameEvent::Received);
  EXPECT_EQ(frames[1].adapter, kRevB);
  EXPECT_EQ(frames[1].bytes, frames[0].bytes);
  // A station does not test against itself: nothing goes out.
  EXPECT_EQ(API_PTSendPkt(1, kRevAMac.data()), 1);
  EXPECT_TRUE(TakeFrames().empty());
}

TEST_F(EndToEnd, TheWaveFrameAndTheWakeUpSenders) {
  StartAndSelect(kRevA);
  ASSERT_EQ(WAVSendPkt(1), 1);
  ASSERT_EQ(API_SendMagicPacket(kRevBMac.data()), 1);
  ASSERT_EQ(API_NetBIOSWakeUP("abc", 3), 1);
  const std::vector<SeenFrame> sent = Only(TakeFrames(), nic::FrameEvent::Sent);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, Concat({{0, 1, 2, 3, 4, 5}, kRevAMac, Counting(12, 1502)}));
  Bytes magic = Concat({Bytes(6, 0xFF), kRevAMac, {0x08, 0x00}, Bytes(6, 0xFF)});
  for (int i = 0; i < 16; ++i) magic = Concat({magic, kRevBMac});
  EXPECT_EQ(sent[1].bytes, magic);
  // "abc" goes out as the encoded name "ABC" at byte 54.
  ASSERT_EQ(sent[2].bytes.size(), 100u);
  EXPECT_EQ(Bytes(sent[2].bytes.begin() + 54, sent[2].bytes.begin() + 61), (Bytes{0x20, 'E', 'B', 'E', 'C', 'E', 'D'}));

  // Without an adapter nothing is sent; the NetBIOS sender says 1 all the same.
  API_Close();
  ASSERT_EQ(API_Open(), 1);
  EXPECT_EQ(WAVSendPkt(1), 0);
  EXPECT_EQ(API_SendMagicPacket(kRevBMac.data()), 0);
  EXPECT_EQ(API_NetBIOSWakeUP("abc", 3), 1);
  EXPECT_TRUE(TakeFrames().empty());
}

TEST_F(EndToEnd, TheReceiveFilterIsSetToDirectedAndBroadcastFrames) {
  StartAndSelect(kRevA);
  uint8_t answer[4] = {};
  uint32_t returned = 0;
  ASSERT_EQ(API_GetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, answer, sizeof answer, &returned), 1);
  EXPECT_EQ(answer[0], 0x0B);
  ASSERT_EQ(API_SetPktFilter(), 1);
  ASSERT_EQ(API_GetOID(dc::OID_GEN_CURRENT_PACKET_FILTER, answer, sizeof answer, &returned), 1);
  EXPECT_EQ(answer[0], 0x09);

  API_Close();
  ASSERT_EQ(API_Open(), 1);
  EXPECT_EQ(API_SetPktFilter(), 0);
}

}  // namespace
}  // namespace end_to_end
