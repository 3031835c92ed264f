/*
 * Builds a UTF-16 copy of an 8-bit text and blocks in MessageBoxW until it is dismissed.
 */
#include "util/message_box.h"

#include <string>

#include "platform/platform.h"

namespace lanoric {

void ShowMessageBox(const char* text) {
  std::u16string wide;
  for (const char* p = text; *p != '\0'; ++p) wide.push_back(static_cast<unsigned char>(*p));
  os::MessageBoxW(nullptr, wide.c_str(), nullptr, os::MB_OK);
}

}  // namespace lanoric
