// The library's modal message boxes: fixed English texts with an OK button.
#pragma once

namespace lanoric {

// Shows `text` (8-bit ASCII) in a modal message box and returns when the user
// has pressed OK.
void ShowMessageBox(const char* text);

}  // namespace lanoric
