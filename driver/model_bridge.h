/* The device model as the kernel-mode driver reaches it: plain C functions
 * over one nic::DeviceModel, so that the driver's C glue (the kernel headers
 * compile only from C) needs nothing of C++.
 *
 * Freestanding on both sides: fixed-width integers only. Every function
 * returns a Win32 error number (0 = success), as the model does; the glue
 * turns it into an NT status with LanoricNtStatusOf. The glue serialises all
 * calls on one model. */
#ifndef LANORIC_DRIVER_MODEL_BRIDGE_H
#define LANORIC_DRIVER_MODEL_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The driver's own control requests on the protocol device, beside the
 * vendor's (METHOD_BUFFERED, device type FILE_DEVICE_NETWORK, functions in
 * the range left to vendors). */
#define LANORIC_IOCTL_CONFIGURE 0x12E200u     /* in: a configuration record (config_record.h) */
#define LANORIC_IOCTL_ADVANCE_CLOCK 0x12E204u /* in: u32 milliseconds; out (optional): u64 time now */
/* Takes the oldest frame the model moved (LanoricFrameLogRecord out); error
 * 259 (no more items) when none is left. */
#define LANORIC_IOCTL_FRAME_LOG 0x12E208u
/* in: u32 milliseconds at most; moves the clock on to the model's next event
 * (a frame arriving, a partner's request, an interrupt) when it comes within
 * that time, else not at all; out (optional): u64 time now. */
#define LANORIC_IOCTL_RUN_TO_EVENT 0x12E20Cu

/* One frame the model moved, as the frame log request answers it. */
#define LANORIC_FRAME_BYTES 1514u
#define LANORIC_FRAME_SENT 0u     /* left the adapter's transmit side */
#define LANORIC_FRAME_RECEIVED 1u /* passed the filter at a receive side */
#define LANORIC_FRAME_FILTERED 2u /* refused by the receive filter */
#define LANORIC_FRAME_LOST 3u     /* no link, or no receive side */
typedef struct LanoricFrameLogRecord {
  uint32_t adapter;
  uint32_t event; /* LANORIC_FRAME_* */
  uint32_t route; /* the model's FrameRoute */
  int32_t peer;   /* the adapter at the cable's other end, else -1 */
  uint64_t atMs;
  uint32_t length;
  uint32_t lostBefore; /* entries the log lost before this one (its ring was full) */
  uint8_t bytes[LANORIC_FRAME_BYTES];
  uint8_t reserved[6];
} LanoricFrameLogRecord;

/* Bytes the caller allocates for the model (non-paged, 16-byte aligned). */
uint32_t LanoricModelBytes(void);

/* Bytes of the scratch space the two calls below decode a configuration
 * into (it is too large for a kernel stack). */
uint32_t LanoricConfigScratchBytes(void);

/* Starts the model in `storage` as the built-in default machine, with the
 * OID request layout of the running system (port number from Vista on). */
uint32_t LanoricModelStart(void* storage, uint32_t osMajorVersion, void* scratch);

/* Replaces the machine with the one a configuration record describes.
 * Error 87 for a record that is not well formed, 50 (not supported) for
 * another record version or layout; the machine is unchanged then. */
uint32_t LanoricModelConfigure(void* model, const uint8_t* record, uint32_t length, void* scratch);

/* The model's next event (see LANORIC_IOCTL_RUN_TO_EVENT); ~0 for none. */
uint64_t LanoricModelNextEvent(const void* model);
/* Takes the oldest entry of the model's frame log; 0 when it is empty. */
int LanoricNextFrameLogEntry(void* model, LanoricFrameLogRecord* record);
/* Entries the model's frame log ring pushed out since the last call. */
uint32_t LanoricFrameLogOverflow(void* model);

/* Whether the machine runs on a virtual clock only (a configuration asked
 * for it), or on the system's clock plus what ADVANCE_CLOCK adds. */
int LanoricModelVirtualClock(const void* model);
/* Whether the miniports' device objects get MS-DOS names of their own (a
 * configuration asked for it; by default, as under NDIS, they have none). */
int LanoricModelMiniportDosNames(const void* model);
/* Moves the model's time to `nowMs` (never back). */
void LanoricModelSetTime(void* model, uint64_t nowMs);
uint64_t LanoricModelTime(const void* model);

/* Protocol device instances and their control requests (in and out may be
 * the same buffer). */
int32_t LanoricProtocolOpen(void* model);
void LanoricProtocolClose(void* model, int32_t instance);
uint32_t LanoricProtocolControl(void* model, int32_t instance, uint32_t code, const uint8_t* in, uint32_t inLength,
                                uint8_t* out, uint32_t outLength, uint32_t* bytesReturned);

/* Frame reads and writes; the token is the IRP. 0 = accepted: its
 * completion comes from LanoricNextCompletion. */
uint32_t LanoricProtocolRead(void* model, int32_t instance, void* token, uint8_t* buffer, uint32_t length);
uint32_t LanoricProtocolWrite(void* model, int32_t instance, void* token, const uint8_t* frame, uint32_t length);
int LanoricProtocolCancelRequest(void* model, int32_t instance, void* token);
uint32_t LanoricProtocolCancelAll(void* model, int32_t instance);
/* 1 and the oldest completion, or 0 when none is queued. */
int LanoricNextCompletion(void* model, void** token, uint32_t* error, uint32_t* bytes);

/* The miniports' device objects: how many adapter slots there are, and the
 * GUID text ("{...}", zero-terminated, at most 127 units) of the adapter in
 * a slot; 0 for an empty slot. */
uint32_t LanoricAdapterSlots(const void* model);
int LanoricAdapterGuid(const void* model, uint32_t slot, uint16_t* guid, uint32_t units);
/* The NDIS global-statistics query on the device object of the adapter
 * with that GUID (error 2 when none has it now). */
uint32_t LanoricMiniportQuery(void* model, const uint16_t* guid, const uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t outLength, uint32_t* bytesReturned);

/* The NT status that a caller of DeviceIoControl sees as this Win32 error
 * (RtlNtStatusToDosError maps it back): the system's own status where one
 * maps to the error, else the error in an NT status of the Win32 facility. */
uint32_t LanoricNtStatusOf(uint32_t win32Error);
/* The table behind it, for the tests: entry i, or 0 past the end. */
int LanoricNtStatusEntry(uint32_t index, uint32_t* win32Error, uint32_t* ntStatus);

#ifdef __cplusplus
}
#endif

#endif
