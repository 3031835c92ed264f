/* Sends a configuration record to the running kernel-mode device model, or
 * moves its clock on.
 *
 *   lanoric_nic_config RECORD_FILE     the machine of the record (lanoric_config_record writes one)
 *   lanoric_nic_config --clock MS      advance the model's clock by MS milliseconds
 *
 * No other program may hold the driver's device open while the machine
 * changes. Exit status 0 on success, else the Win32 error (1 for usage). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "driver/model_bridge.h"

#define MAX_RECORD_BYTES (1u << 20)

static const wchar_t* const kDevices[] = {L"\\\\.\\KwNdPt640", L"\\\\.\\KwNdPt630", L"\\\\.\\KwNdPt60",
                                          L"\\\\.\\KwNdPt5x"};

static HANDLE OpenModelDevice(void) {
  for (size_t i = 0; i < sizeof kDevices / sizeof kDevices[0]; ++i) {
    HANDLE handle =
        CreateFileW(kDevices[i], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle != INVALID_HANDLE_VALUE) return handle;
  }
  return INVALID_HANDLE_VALUE;
}

static int Fail(const char* what) {
  const DWORD error = GetLastError();
  fprintf(stderr, "lanoric_nic_config: %s failed with error %lu\n", what, (unsigned long)error);
  return error != 0 ? (int)error : 1;
}

int main(int argc, char** argv) {
  HANDLE driver;
  DWORD returned = 0;
  if (argc == 3 && strcmp(argv[1], "--clock") == 0) {
    char* end = NULL;
    const unsigned long milliseconds = strtoul(argv[2], &end, 10);
    unsigned long long now = 0;
    DWORD ms;
    if (end == argv[2] || *end != '\0' || milliseconds > 0xFFFFFFFFul) {
      fprintf(stderr, "lanoric_nic_config: not a number of milliseconds: %s\n", argv[2]);
      return 1;
    }
    ms = (DWORD)milliseconds;
    driver = OpenModelDevice();
    if (driver == INVALID_HANDLE_VALUE) return Fail("opening the driver");
    if (!DeviceIoControl(driver, LANORIC_IOCTL_ADVANCE_CLOCK, &ms, sizeof ms, &now, sizeof now, &returned, NULL)) {
      const int status = Fail("the clock request");
      CloseHandle(driver);
      return status;
    }
    printf("%llu\n", now);
    CloseHandle(driver);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    fprintf(stderr, "usage: lanoric_nic_config RECORD_FILE | --clock MILLISECONDS\n");
    return 1;
  }
  {
    FILE* file = fopen(argv[1], "rb");
    unsigned char* record;
    size_t length;
    int status = 0;
    if (file == NULL) {
      fprintf(stderr, "lanoric_nic_config: cannot read %s\n", argv[1]);
      return 1;
    }
    record = malloc(MAX_RECORD_BYTES);
    length = record != NULL ? fread(record, 1, MAX_RECORD_BYTES, file) : 0;
    fclose(file);
    if (record == NULL || length == 0 || length == MAX_RECORD_BYTES) {
      fprintf(stderr, "lanoric_nic_config: %s is not a configuration record\n", argv[1]);
      free(record);
      return 1;
    }
    driver = OpenModelDevice();
    if (driver == INVALID_HANDLE_VALUE) {
      free(record);
      return Fail("opening the driver");
    }
    if (!DeviceIoControl(driver, LANORIC_IOCTL_CONFIGURE, record, (DWORD)length, NULL, 0, &returned, NULL)) {
      status = Fail("the configuration request");
    }
    CloseHandle(driver);
    free(record);
    return status;
  }
}
