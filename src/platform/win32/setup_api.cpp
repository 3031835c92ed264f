// SetupAPI device lists and the configuration manager's device status.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

// Finds devices and their properties, runs class installers on them, and reads INF files. A device
// list comes from SetupDiGetClassDevsW, is walked by index or given a device by instance ID, and
// is freed with SetupDiDestroyDeviceInfoList. The SP_DEVINFO_DATA filled in on the way names one
// device within that list and is of use only with it. INF reading is separate: open the file, find
// a line, read its fields, close the file.
BOOL SetupDiClassGuidsFromNameW(const WCHAR* className, GUID* guidList, DWORD guidListSize, DWORD* requiredSize) {
  return LANORIC_WIN32_CALL(SetupDiClassGuidsFromNameW)(Wide(className), Win(guidList), guidListSize,
                                                        Win(requiredSize));
}

// Failure is INVALID_HANDLE_VALUE, not null.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, HWND parent, DWORD flags) {
  return OurDevInfo(LANORIC_WIN32_CALL(SetupDiGetClassDevsW)(Win(classGuid), Wide(enumerator), Win(parent), flags));
}

// Count memberIndex up from 0 until the call returns FALSE with ERROR_NO_MORE_ITEMS. The caller
// sets the record's size member first.
BOOL SetupDiEnumDeviceInfo(HDEVINFO devInfo, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData) {
  return LANORIC_WIN32_CALL(SetupDiEnumDeviceInfo)(Win(devInfo), memberIndex, Win(deviceInfoData));
}

// idChars counts characters with the terminator; a short buffer fails and requiredChars tells the
// size to retry with.
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, WCHAR* id, DWORD idChars,
                                 DWORD* requiredChars) {
  return LANORIC_WIN32_CALL(SetupDiGetDeviceInstanceIdW)(Win(devInfo), Win(deviceInfoData), Wide(id), idChars,
                                                         Win(requiredChars));
}

// Sizes here are in bytes, unlike the instance ID's. The buffer receives raw registry data whose
// type comes back in propertyRegDataType.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
  return LANORIC_WIN32_CALL(SetupDiGetDeviceRegistryPropertyW)(
      Win(devInfo), Win(deviceInfoData), property, Win(propertyRegDataType), buffer, bufferSize, Win(requiredSize));
}

HKEY SetupDiOpenDevRegKey(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, DWORD scope, DWORD hwProfile,
                          DWORD keyType, DWORD samDesired) {
  // Windows answers INVALID_HANDLE_VALUE on failure; the bits pass through.
  return OurKey(LANORIC_WIN32_CALL(SetupDiOpenDevRegKey)(Win(devInfo), Win(deviceInfoData), scope, hwProfile, keyType,
                                                         samDesired));
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO devInfo) {
  return LANORIC_WIN32_CALL(SetupDiDestroyDeviceInfoList)(Win(devInfo));
}

// Returns a CONFIGRET code, where zero is success, the reverse of the BOOL calls here. The ULONG
// pointers go through Win's DWORD overload.
DWORD CM_Get_DevNode_Status(ULONG* status, ULONG* problemNumber, DWORD devInst, ULONG flags) {
  return LANORIC_WIN32_CALL(CM_Get_DevNode_Status)(Win(status), Win(problemNumber), devInst, flags);
}

// Adds the device to the list if it isn't there yet; deviceInfoData, when given, receives its
// entry.
BOOL SetupDiOpenDeviceInfoW(HDEVINFO devInfo, const WCHAR* instanceId, HWND parent, DWORD openFlags,
                            SP_DEVINFO_DATA* deviceInfoData) {
  return LANORIC_WIN32_CALL(SetupDiOpenDeviceInfoW)(Win(devInfo), Wide(instanceId), Win(parent), openFlags,
                                                    Win(deviceInfoData));
}

// The header is only the start of a larger record, so classInstallParamsSize must cover the whole
// record. Set these parameters before SetupDiCallClassInstaller, for the same list and device, as
// the installer reads them from there.
BOOL SetupDiSetClassInstallParamsW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData,
                                   SP_CLASSINSTALL_HEADER* classInstallParams, DWORD classInstallParamsSize) {
  return LANORIC_WIN32_CALL(SetupDiSetClassInstallParamsW)(
      Win(devInfo), Win(deviceInfoData), reinterpret_cast<::PSP_CLASSINSTALL_HEADER>(classInstallParams),
      classInstallParamsSize);
}

BOOL SetupDiCallClassInstaller(UINT installFunction, HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData) {
  return LANORIC_WIN32_CALL(SetupDiCallClassInstaller)(installFunction, Win(devInfo), Win(deviceInfoData));
}

// The machine handle chooses whose device tree is asked; null means the local one.
DWORD CM_Get_DevNode_Status_Ex(ULONG* status, ULONG* problemNumber, DWORD devInst, ULONG flags, HMACHINE machine) {
  return LANORIC_WIN32_CALL(CM_Get_DevNode_Status_Ex)(Win(status), Win(problemNumber), devInst, flags,
                                                      reinterpret_cast<::HMACHINE>(machine));
}

// INF handles and line contexts pass through unchanged (INVALID_HANDLE_VALUE
// on a failed open).
HINF SetupOpenInfFileW(const WCHAR* fileName, const WCHAR* infClass, DWORD infStyle, UINT* errorLine) {
  // errorLine needs no cast because UINT is the same type on both sides.
  return reinterpret_cast<HINF>(
      LANORIC_WIN32_CALL(SetupOpenInfFileW)(Wide(fileName), Wide(infClass), infStyle, errorLine));
}

void SetupCloseInfFile(HINF inf) { LANORIC_WIN32_CALL(SetupCloseInfFile)(reinterpret_cast<::HINF>(inf)); }

// A null key matches the first line of the section, whatever its key. The context then marks that
// line for the two calls below.
BOOL SetupFindFirstLineW(HINF inf, const WCHAR* section, const WCHAR* key, INFCONTEXT* context) {
  return LANORIC_WIN32_CALL(SetupFindFirstLineW)(reinterpret_cast<::HINF>(inf), Wide(section), Wide(key),
                                                 reinterpret_cast<::PINFCONTEXT>(context));
}

// Windows declares the input context without const, hence the const_cast. Both arguments may be
// the same context, which then steps forward in place.
BOOL SetupFindNextLine(const INFCONTEXT* contextIn, INFCONTEXT* contextOut) {
  return LANORIC_WIN32_CALL(SetupFindNextLine)(
      reinterpret_cast<::PINFCONTEXT>(const_cast<INFCONTEXT*>(contextIn)), reinterpret_cast<::PINFCONTEXT>(contextOut));
}

// Field 0 is the line's key and the values start at 1: in "a = b, c", field 2 is "c". A null
// buffer with zero bufferChars asks only for the size, terminator included.
BOOL SetupGetStringFieldW(const INFCONTEXT* context, DWORD fieldIndex, WCHAR* buffer, DWORD bufferChars,
                          DWORD* requiredChars) {
  return LANORIC_WIN32_CALL(SetupGetStringFieldW)(reinterpret_cast<::PINFCONTEXT>(const_cast<INFCONTEXT*>(context)),
                                                  fieldIndex, Wide(buffer), bufferChars, Win(requiredChars));
}

}  // namespace os
