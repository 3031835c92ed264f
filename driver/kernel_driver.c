/* The kernel-mode build of the device model: the vendor's protocol driver
 * device of the running generation and one device object per miniport,
 * over the model reached through model_bridge.h.
 *
 * Control requests are METHOD_BUFFERED and complete at once; frame reads
 * wait as pending IRPs with a cancel routine until the model has a frame
 * for them; writes complete through the model's completion queue, and wait
 * with the same cancel routine while a stalled transmitter holds them. One spin
 * lock serialises every call into the model. */
#include <ntddk.h>

#include "driver/model_bridge.h"

#define LANORIC_POOL_TAG 0x646E614Cu /* "Land" in a pool dump */
#define MAX_MINIPORTS 16
#define GUID_UNITS 128
#define IOCTL_NDIS_QUERY_GLOBAL_STATS_CODE 0x170002u

enum DeviceRole { RoleProtocol = 1, RoleMiniport = 2 };

typedef struct DeviceExtension {
  int role;
  WCHAR guid[GUID_UNITS]; /* miniports: the adapter's GUID text */
  BOOLEAN hasDosName;     /* miniports: "\DosDevices\{GUID}" was made for it */
  WCHAR dosName[GUID_UNITS + 16];
} DeviceExtension;

/* Per IRP, in Tail.Overlay.DriverContext while the model holds it. */
#define CONTEXT_INSTANCE 0
#define CONTEXT_FLAGS 1
#define CONTEXT_STATUS 2
#define CONTEXT_BYTES 3
#define FLAG_CANCELABLE 1u /* it has the cancel routine: reads and writes alike */
#define FLAG_FINISHED 2u   /* the model is done with it; the cancel routine completes it */

static PDEVICE_OBJECT g_protocol;
static PDEVICE_OBJECT g_miniports[MAX_MINIPORTS];
static UNICODE_STRING g_protocolLink;
static WCHAR g_protocolLinkText[64];
static void* g_model;
static void* g_scratch;
static KSPIN_LOCK g_lock;
static ULONG g_openInstances;
/* The model's time is g_advancedMs, plus the system's clock since
 * g_startTime unless the machine runs on a virtual clock. Both are set at
 * load and at each configuration (g_advancedMs to the model's time then);
 * clock requests add to g_advancedMs. */
static ULONGLONG g_startTime;  /* the system's clock then, in milliseconds */
static ULONGLONG g_advancedMs;

/* The frames the model moved, drained from its small log after every call
 * into this ring, until the frame log request takes them. */
#define FRAME_LOG_ENTRIES 64
static LanoricFrameLogRecord* g_frameLog;
static ULONG g_frameLogHead;
static ULONG g_frameLogCount;
static ULONG g_frameLogLost; /* lost before the next entry taken */

/* ------------------------------------------------------------ helpers */

static NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* `prefix` + `name` into `out` (zero-terminated); FALSE when it does not fit. */
static BOOLEAN JoinName(WCHAR* out, SIZE_T units, const WCHAR* prefix, const WCHAR* name) {
  SIZE_T at = 0;
  while (*prefix != 0) {
    if (at + 1 >= units) return FALSE;
    out[at++] = *prefix++;
  }
  while (*name != 0) {
    if (at + 1 >= units) return FALSE;
    out[at++] = *name++;
  }
  out[at] = 0;
  return TRUE;
}

static NTSTATUS StatusOf(uint32_t error) { return (NTSTATUS)LanoricNtStatusOf(error); }

static int32_t InstanceOf(PIO_STACK_LOCATION stack) { return (int32_t)(LONG_PTR)stack->FileObject->FsContext - 1; }

/* The system's clock in milliseconds (the performance counter: the
 * header's interrupt-time macro reads the shared user data page at its
 * fixed kernel address, which not every kernel maps). */
static ULONGLONG SystemMs(void) {
  LARGE_INTEGER frequency;
  const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
  if (frequency.QuadPart <= 0) return 0;
  return (ULONGLONG)(counter.QuadPart / frequency.QuadPart) * 1000u +
         (ULONGLONG)(counter.QuadPart % frequency.QuadPart) * 1000u / (ULONGLONG)frequency.QuadPart;
}

/* Brings the model's time up to now (see g_startTime). Lock held. */
static void UpdateTime(void) {
  ULONGLONG now = g_advancedMs;
  if (!LanoricModelVirtualClock(g_model)) now += SystemMs() - g_startTime;
  LanoricModelSetTime(g_model, now);
}

/* Moves the model's frame log into the driver's ring (lock held); when the
 * ring is full the oldest entry goes, and the next one taken says so. */
static void DrainFrameLog(void) {
  g_frameLogLost += LanoricFrameLogOverflow(g_model);
  for (;;) {
    ULONG slot;
    if (g_frameLogCount == FRAME_LOG_ENTRIES) {
      g_frameLogHead = (g_frameLogHead + 1) % FRAME_LOG_ENTRIES;
      --g_frameLogCount;
      ++g_frameLogLost;
    }
    slot = (g_frameLogHead + g_frameLogCount) % FRAME_LOG_ENTRIES;
    if (!LanoricNextFrameLogEntry(g_model, &g_frameLog[slot])) return;
    g_frameLog[slot].lostBefore = 0;
    ++g_frameLogCount;
  }
}

static void ClearFrameLog(void) {
  g_frameLogHead = 0;
  g_frameLogCount = 0;
  g_frameLogLost = 0;
}

/* Takes the model's finished requests (lock held): IRPs to complete go on
 * `done`; one whose cancel routine already runs is left to it. */
static void TakeCompletions(PLIST_ENTRY done) {
  void* token;
  uint32_t error, bytes;
  DrainFrameLog();
  while (LanoricNextCompletion(g_model, &token, &error, &bytes)) {
    PIRP irp = (PIRP)token;
    ULONG_PTR flags = (ULONG_PTR)irp->Tail.Overlay.DriverContext[CONTEXT_FLAGS];
    irp->Tail.Overlay.DriverContext[CONTEXT_STATUS] = (PVOID)(ULONG_PTR)StatusOf(error);
    irp->Tail.Overlay.DriverContext[CONTEXT_BYTES] = (PVOID)(ULONG_PTR)bytes;
    if ((flags & FLAG_CANCELABLE) && IoSetCancelRoutine(irp, NULL) == NULL) {
      irp->Tail.Overlay.DriverContext[CONTEXT_FLAGS] = (PVOID)(flags | FLAG_FINISHED);
      continue;
    }
    InsertTailList(done, &irp->Tail.Overlay.ListEntry);
  }
}

static void CompleteTaken(PLIST_ENTRY done) {
  while (!IsListEmpty(done)) {
    PLIST_ENTRY entry = RemoveHeadList(done);
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    CompleteIrp(irp, (NTSTATUS)(ULONG_PTR)irp->Tail.Overlay.DriverContext[CONTEXT_STATUS],
                (ULONG_PTR)irp->Tail.Overlay.DriverContext[CONTEXT_BYTES]);
  }
}

/* ------------------------------------------------------ miniport devices */

static void DeleteMiniports(void) {
  for (ULONG i = 0; i < MAX_MINIPORTS; ++i) {
    if (g_miniports[i] != NULL) {
      DeviceExtension* extension = g_miniports[i]->DeviceExtension;
      if (extension->hasDosName) {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, extension->dosName);
        IoDeleteSymbolicLink(&link);
      }
      IoDeleteDevice(g_miniports[i]);
    }
    g_miniports[i] = NULL;
  }
}

/* One device object "\Device\{GUID}" per adapter of the model. As under
 * NDIS it has no MS-DOS name (callers define one when they need it) unless
 * the configuration asks for one. */
static void CreateMiniports(PDRIVER_OBJECT driver) {
  WCHAR* guids = ExAllocatePoolWithTag(NonPagedPool, MAX_MINIPORTS * GUID_UNITS * sizeof(WCHAR), LANORIC_POOL_TAG);
  ULONG slots, i;
  KIRQL irql;
  int dosNames;
  if (guids == NULL) return;
  RtlZeroMemory(guids, MAX_MINIPORTS * GUID_UNITS * sizeof(WCHAR));
  KeAcquireSpinLock(&g_lock, &irql);
  slots = LanoricAdapterSlots(g_model);
  dosNames = LanoricModelMiniportDosNames(g_model);
  for (i = 0; i < slots && i < MAX_MINIPORTS; ++i) {
    if (!LanoricAdapterGuid(g_model, i, (uint16_t*)&guids[i * GUID_UNITS], GUID_UNITS)) guids[i * GUID_UNITS] = 0;
  }
  KeReleaseSpinLock(&g_lock, irql);

  for (i = 0; i < slots && i < MAX_MINIPORTS; ++i) {
    WCHAR nameText[GUID_UNITS + 16];
    UNICODE_STRING name;
    PDEVICE_OBJECT device;
    DeviceExtension* extension;
    const WCHAR* guid = &guids[i * GUID_UNITS];
    if (guid[0] == 0) continue;
    if (!JoinName(nameText, sizeof nameText / sizeof nameText[0], L"\\Device\\", guid)) continue;
    RtlInitUnicodeString(&name, nameText);
    if (!NT_SUCCESS(
            IoCreateDevice(driver, sizeof(DeviceExtension), &name, FILE_DEVICE_PHYSICAL_NETCARD, 0, FALSE, &device))) {
      continue;
    }
    extension = device->DeviceExtension;
    RtlZeroMemory(extension, sizeof *extension);
    extension->role = RoleMiniport;
    RtlCopyMemory(extension->guid, guid, GUID_UNITS * sizeof(WCHAR));
    if (dosNames && JoinName(extension->dosName, GUID_UNITS + 16, L"\\DosDevices\\", guid)) {
      UNICODE_STRING link;
      RtlInitUnicodeString(&link, extension->dosName);
      extension->hasDosName = NT_SUCCESS(IoCreateSymbolicLink(&link, &name));
    }
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    g_miniports[i] = device;
  }
  ExFreePoolWithTag(guids, LANORIC_POOL_TAG);
}

/* ------------------------------------------------------------ dispatch */

static NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = device->DeviceExtension;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  KIRQL irql;
  int32_t instance;
  if (extension->role != RoleProtocol) return CompleteIrp(irp, STATUS_SUCCESS, 0);
  KeAcquireSpinLock(&g_lock, &irql);
  instance = LanoricProtocolOpen(g_model);
  if (instance >= 0) ++g_openInstances;
  KeReleaseSpinLock(&g_lock, irql);
  if (instance < 0) return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  stack->FileObject->FsContext = (PVOID)(LONG_PTR)(instance + 1);
  return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = device->DeviceExtension;
  LIST_ENTRY done;
  KIRQL irql;
  InitializeListHead(&done);
  if (extension->role == RoleProtocol) {
    KeAcquireSpinLock(&g_lock, &irql);
    LanoricProtocolCancelAll(g_model, InstanceOf(IoGetCurrentIrpStackLocation(irp)));
    TakeCompletions(&done);
    KeReleaseSpinLock(&g_lock, irql);
    CompleteTaken(&done);
  }
  return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = device->DeviceExtension;
  LIST_ENTRY done;
  KIRQL irql;
  InitializeListHead(&done);
  if (extension->role == RoleProtocol) {
    KeAcquireSpinLock(&g_lock, &irql);
    LanoricProtocolClose(g_model, InstanceOf(IoGetCurrentIrpStackLocation(irp)));
    if (g_openInstances > 0) --g_openInstances;
    TakeCompletions(&done);
    KeReleaseSpinLock(&g_lock, irql);
    CompleteTaken(&done);
  }
  return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

static void CancelRequest(PDEVICE_OBJECT device, PIRP irp) {
  LIST_ENTRY done;
  KIRQL irql;
  ULONG_PTR flags;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  InitializeListHead(&done);
  KeAcquireSpinLock(&g_lock, &irql);
  flags = (ULONG_PTR)irp->Tail.Overlay.DriverContext[CONTEXT_FLAGS];
  if (!(flags & FLAG_FINISHED)) {
    LanoricProtocolCancelRequest(g_model, (int32_t)(LONG_PTR)irp->Tail.Overlay.DriverContext[CONTEXT_INSTANCE], irp);
    TakeCompletions(&done);
  }
  flags = (ULONG_PTR)irp->Tail.Overlay.DriverContext[CONTEXT_FLAGS];
  KeReleaseSpinLock(&g_lock, irql);
  CompleteTaken(&done);
  if (flags & FLAG_FINISHED) {
    CompleteIrp(irp, (NTSTATUS)(ULONG_PTR)irp->Tail.Overlay.DriverContext[CONTEXT_STATUS],
                (ULONG_PTR)irp->Tail.Overlay.DriverContext[CONTEXT_BYTES]);
  } else {
    /* The model held no such read: it can only be cancelled. */
    CompleteIrp(irp, STATUS_CANCELLED, 0);
  }
}

static NTSTATUS DispatchReadWrite(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = device->DeviceExtension;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const int isRead = stack->MajorFunction == IRP_MJ_READ;
  const ULONG length = isRead ? stack->Parameters.Read.Length : stack->Parameters.Write.Length;
  uint8_t* buffer = irp->AssociatedIrp.SystemBuffer;
  const int32_t instance = extension->role == RoleProtocol ? InstanceOf(stack) : -1;
  LIST_ENTRY done;
  KIRQL irql;
  uint32_t error;
  if (extension->role != RoleProtocol) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  InitializeListHead(&done);
  irp->Tail.Overlay.DriverContext[CONTEXT_INSTANCE] = (PVOID)(LONG_PTR)instance;
  irp->Tail.Overlay.DriverContext[CONTEXT_FLAGS] = (PVOID)(ULONG_PTR)FLAG_CANCELABLE;
  IoMarkIrpPending(irp);
  KeAcquireSpinLock(&g_lock, &irql);
  UpdateTime();
  /* Writes too: a transmitter that stalls holds them until CancelIo. */
  IoSetCancelRoutine(irp, CancelRequest);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
    KeReleaseSpinLock(&g_lock, irql);
    CompleteIrp(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
  if (isRead) {
    error = LanoricProtocolRead(g_model, instance, irp, buffer, length);
  } else {
    error = LanoricProtocolWrite(g_model, instance, irp, buffer, length);
  }
  if (error != 0) {
    /* Refused: nothing was queued for it. */
    irp->Tail.Overlay.DriverContext[CONTEXT_STATUS] = (PVOID)(ULONG_PTR)StatusOf(error);
    irp->Tail.Overlay.DriverContext[CONTEXT_BYTES] = 0;
    if (IoSetCancelRoutine(irp, NULL) == NULL) {
      irp->Tail.Overlay.DriverContext[CONTEXT_FLAGS] = (PVOID)(ULONG_PTR)(FLAG_CANCELABLE | FLAG_FINISHED);
    } else {
      InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
    }
  }
  TakeCompletions(&done);
  KeReleaseSpinLock(&g_lock, irql);
  CompleteTaken(&done);
  return STATUS_PENDING;
}

static NTSTATUS Configure(PDEVICE_OBJECT device, PIRP irp, const uint8_t* record, ULONG length) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  KIRQL irql;
  uint32_t error;
  int32_t instance;
  KeAcquireSpinLock(&g_lock, &irql);
  if (g_openInstances != 1) {
    /* Other handles would lose their instances and their waiting reads. */
    KeReleaseSpinLock(&g_lock, irql);
    return CompleteIrp(irp, STATUS_DEVICE_BUSY, 0);
  }
  LanoricProtocolCancelAll(g_model, InstanceOf(stack));
  {
    LIST_ENTRY done;
    InitializeListHead(&done);
    TakeCompletions(&done);
    if (!IsListEmpty(&done)) {
      KeReleaseSpinLock(&g_lock, irql);
      CompleteTaken(&done);
      KeAcquireSpinLock(&g_lock, &irql);
    }
  }
  error = LanoricModelConfigure(g_model, record, length, g_scratch);
  instance = -1;
  if (error == 0) {
    /* The new machine starts without instances: the caller's handle gets
     * one of its own again. */
    instance = LanoricProtocolOpen(g_model);
    stack->FileObject->FsContext = (PVOID)(LONG_PTR)(instance + 1);
    /* The clock goes on from the model's time now, whichever clock the new
     * machine runs on: a virtual clock after a system-clock machine would
     * otherwise stand still until the requests caught up with the time the
     * system clock had reached. */
    g_advancedMs = LanoricModelTime(g_model);
    g_startTime = SystemMs();
    /* The new machine's frames only: those its foreign traffic moved now. */
    ClearFrameLog();
    UpdateTime();
    DrainFrameLog();
  }
  KeReleaseSpinLock(&g_lock, irql);
  if (error == 0) {
    DeleteMiniports();
    CreateMiniports(device->DriverObject);
  }
  return CompleteIrp(irp, StatusOf(error), 0);
}

static NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = device->DeviceExtension;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  uint8_t* system = irp->AssociatedIrp.SystemBuffer;
  uint32_t returned = 0;
  uint32_t error;
  KIRQL irql;

  if (extension->role == RoleMiniport) {
    uint8_t* out;
    LIST_ENTRY done;
    if (code != IOCTL_NDIS_QUERY_GLOBAL_STATS_CODE) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    out = irp->MdlAddress != NULL ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority) : NULL;
    if (outLength > 0 && out == NULL) return CompleteIrp(irp, STATUS_INVALID_USER_BUFFER, 0);
    InitializeListHead(&done);
    KeAcquireSpinLock(&g_lock, &irql);
    UpdateTime();
    error =
        LanoricMiniportQuery(g_model, (const uint16_t*)extension->guid, system, inLength, out, outLength, &returned);
    /* Moving the time may have completed reads: they go now, not at the
     * next protocol request. */
    TakeCompletions(&done);
    KeReleaseSpinLock(&g_lock, irql);
    CompleteTaken(&done);
    return CompleteIrp(irp, StatusOf(error), error == 0 ? returned : 0);
  }

  if (code == LANORIC_IOCTL_CONFIGURE) return Configure(device, irp, system, inLength);
  /* The clock requests: the advance moves the model's time by the number of
   * milliseconds asked, the run to the next event only as far as the model's
   * next event when that lies within them. Both answer the model's time. */
  if (code == LANORIC_IOCTL_ADVANCE_CLOCK || code == LANORIC_IOCTL_RUN_TO_EVENT) {
    ULONGLONG now, next;
    ULONG limitMs;
    LIST_ENTRY done;
    if (inLength < sizeof(ULONG) || (outLength != 0 && outLength < sizeof(ULONGLONG))) {
      return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
    }
    limitMs = *(const ULONG*)system;
    InitializeListHead(&done);
    KeAcquireSpinLock(&g_lock, &irql);
    if (code == LANORIC_IOCTL_ADVANCE_CLOCK) {
      g_advancedMs += limitMs;
      UpdateTime();
    } else {
      UpdateTime();
      now = LanoricModelTime(g_model);
      next = LanoricModelNextEvent(g_model);
      if (next != ~(ULONGLONG)0 && next > now && next - now <= limitMs) {
        g_advancedMs += next - now;
        UpdateTime();
      }
    }
    now = LanoricModelTime(g_model);
    TakeCompletions(&done);
    KeReleaseSpinLock(&g_lock, irql);
    CompleteTaken(&done);
    if (outLength == 0) return CompleteIrp(irp, STATUS_SUCCESS, 0);
    RtlCopyMemory(system, &now, sizeof now);
    return CompleteIrp(irp, STATUS_SUCCESS, sizeof now);
  }
  if (code == LANORIC_IOCTL_FRAME_LOG) {
    if (outLength < sizeof(LanoricFrameLogRecord)) return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL, 0);
    KeAcquireSpinLock(&g_lock, &irql);
    DrainFrameLog();
    if (g_frameLogCount == 0) {
      KeReleaseSpinLock(&g_lock, irql);
      return CompleteIrp(irp, StatusOf(259u), 0);
    }
    RtlCopyMemory(system, &g_frameLog[g_frameLogHead], sizeof(LanoricFrameLogRecord));
    ((LanoricFrameLogRecord*)system)->lostBefore = g_frameLogLost;
    g_frameLogLost = 0;
    g_frameLogHead = (g_frameLogHead + 1) % FRAME_LOG_ENTRIES;
    --g_frameLogCount;
    KeReleaseSpinLock(&g_lock, irql);
    return CompleteIrp(irp, STATUS_SUCCESS, sizeof(LanoricFrameLogRecord));
  }

  {
    LIST_ENTRY done;
    InitializeListHead(&done);
    KeAcquireSpinLock(&g_lock, &irql);
    UpdateTime();
    error = LanoricProtocolControl(g_model, InstanceOf(stack), code, system, inLength, system, outLength, &returned);
    TakeCompletions(&done);
    KeReleaseSpinLock(&g_lock, irql);
    CompleteTaken(&done);
  }
  return CompleteIrp(irp, StatusOf(error), error == 0 ? returned : 0);
}

/* ------------------------------------------------------ load and unload */

static void Unload(PDRIVER_OBJECT driver) {
  (void)driver;
  DeleteMiniports();
  if (g_protocolLink.Length != 0) IoDeleteSymbolicLink(&g_protocolLink);
  if (g_protocol != NULL) IoDeleteDevice(g_protocol);
  if (g_model != NULL) ExFreePoolWithTag(g_model, LANORIC_POOL_TAG);
  if (g_scratch != NULL) ExFreePoolWithTag(g_scratch, LANORIC_POOL_TAG);
  if (g_frameLog != NULL) ExFreePoolWithTag(g_frameLog, LANORIC_POOL_TAG);
}

/* The protocol driver's name of the generation the running system has. */
static const WCHAR* ProtocolNameOf(const RTL_OSVERSIONINFOW* version) {
  if (version->dwMajorVersion >= 10) return L"KwNdPt640";
  if (version->dwMajorVersion == 6 && version->dwMinorVersion >= 2) return L"KwNdPt630";
  if (version->dwMajorVersion >= 6) return L"KwNdPt60";
  return L"KwNdPt5x";
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  RTL_OSVERSIONINFOW version;
  WCHAR deviceText[64];
  UNICODE_STRING deviceName;
  DeviceExtension* extension;
  NTSTATUS status;
  uint32_t error;
  (void)registryPath;

  RtlZeroMemory(&version, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!NT_SUCCESS(RtlGetVersion(&version))) version.dwMajorVersion = 10;

  KeInitializeSpinLock(&g_lock);
  g_model = ExAllocatePoolWithTag(NonPagedPool, LanoricModelBytes(), LANORIC_POOL_TAG);
  g_scratch = ExAllocatePoolWithTag(NonPagedPool, LanoricConfigScratchBytes(), LANORIC_POOL_TAG);
  g_frameLog = ExAllocatePoolWithTag(NonPagedPool, FRAME_LOG_ENTRIES * sizeof(LanoricFrameLogRecord), LANORIC_POOL_TAG);
  if (g_model == NULL || g_scratch == NULL || g_frameLog == NULL) {
    Unload(driver);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  error = LanoricModelStart(g_model, version.dwMajorVersion, g_scratch);
  if (error != 0) {
    Unload(driver);
    return StatusOf(error);
  }
  g_startTime = SystemMs();

  JoinName(deviceText, sizeof deviceText / sizeof deviceText[0], L"\\Device\\", ProtocolNameOf(&version));
  JoinName(g_protocolLinkText, sizeof g_protocolLinkText / sizeof g_protocolLinkText[0], L"\\DosDevices\\",
           ProtocolNameOf(&version));
  RtlInitUnicodeString(&deviceName, deviceText);
  status = IoCreateDevice(driver, sizeof(DeviceExtension), &deviceName, FILE_DEVICE_NETWORK, 0, FALSE, &g_protocol);
  if (!NT_SUCCESS(status)) {
    g_protocol = NULL;
    Unload(driver);
    return status;
  }
  extension = g_protocol->DeviceExtension;
  RtlZeroMemory(extension, sizeof *extension);
  extension->role = RoleProtocol;
  g_protocol->Flags |= DO_BUFFERED_IO;
  RtlInitUnicodeString(&g_protocolLink, g_protocolLinkText);
  status = IoCreateSymbolicLink(&g_protocolLink, &deviceName);
  if (!NT_SUCCESS(status)) {
    g_protocolLink.Length = 0;
    Unload(driver);
    return status;
  }
  g_protocol->Flags &= ~DO_DEVICE_INITIALIZING;
  CreateMiniports(driver);

  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
  driver->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
