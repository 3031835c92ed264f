// SetupAPI device lists and the configuration manager's device status.
#include "platform/platform.h"

// Windows headers after our own declarations (see windows_headers.h).
#include "platform/win32/conversions.h"
#include "platform/win32/system_call_table.h"
#include "platform/win32/windows_headers.h"

namespace os {

using namespace os::win32;

BOOL SetupDiClassGuidsFromNameW(const WCHAR* className, GUID* guidList, DWORD guidListSize, DWORD* requiredSize) {
  return LANORIC_WIN32_CALL(SetupDiClassGuidsFromNameW)(Wide(className), Win(guidList), guidListSize,
                                                        Win(requiredSize));
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, HWND parent, DWORD flags) {
  return OurDevInfo(LANORIC_WIN32_CALL(SetupDiGetClassDevsW)(Win(classGuid), Wide(enumerator), Win(parent), flags));
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO devInfo, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData) {
  return LANORIC_WIN32_CALL(SetupDiEnumDeviceInfo)(Win(devInfo), memberIndex, Win(deviceInfoData));
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO devInfo, SP_DEVINFO_DATA* deviceInfoData, WCHAR* id, DWORD idChars,
                                 DWORD* requiredChars) {
  return LANORIC_WIN32_CALL(SetupDiGetDeviceInstanceIdW)(Win(devInfo), Win(deviceInfoData), Wide(id), idChars,
                                                         Win(requiredChars));
}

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

DWORD CM_Get_DevNode_Status(ULONG* status, ULONG* problemNumber, DWORD devInst, ULONG flags) {
  return LANORIC_WIN32_CALL(CM_Get_DevNode_Status)(Win(status), Win(problemNumber), devInst, flags);
}

}  // namespace os
