// Compile-time proof that the device-installation constants and records of
// platform.h are Windows' own (see layout_checks.cpp for the method).
#include <cstddef>

#include "platform/platform.h"

// clang-format off
#define LANORIC_SETUP_CONSTANTS(X)                                                                                 \
  X(DIGCF_DEFAULT) X(DIGCF_DEVICEINTERFACE) X(DICS_ENABLE) X(DICS_DISABLE) X(DICS_PROPCHANGE)                      \
  X(DICS_FLAG_CONFIGSPECIFIC) X(DIF_PROPERTYCHANGE) X(SPDRP_COMPATIBLEIDS) X(SPDRP_SERVICE) X(SPDRP_CLASS)         \
  X(SPDRP_CLASSGUID) X(SPDRP_CONFIGFLAGS) X(SPDRP_MFG) X(SPDRP_LOCATION_INFORMATION) X(SPDRP_UPPERFILTERS)         \
  X(SPDRP_LOWERFILTERS) X(SPDRP_MAXIMUM_PROPERTY) X(DN_ROOT_ENUMERATED) X(DN_DRIVER_LOADED) X(DN_REMOVABLE)        \
  X(DN_NT_ENUMERATOR) X(DN_NT_DRIVER) X(DN_NO_SHOW_IN_DM) X(CR_INVALID_POINTER) X(CR_INVALID_FLAG)                 \
  X(CR_INVALID_DEVNODE) X(CR_INVALID_MACHINENAME) X(INF_STYLE_OLDNT) X(INF_STYLE_WIN4) X(ERROR_INVALID_FLAGS)      \
  X(ERROR_INVALID_USER_BUFFER) X(ERROR_EXPECTED_SECTION_NAME) X(ERROR_BAD_SECTION_NAME_LINE) X(ERROR_GENERAL_SYNTAX) \
  X(ERROR_WRONG_INF_STYLE) X(ERROR_SECTION_NOT_FOUND) X(ERROR_LINE_NOT_FOUND) X(ERROR_CLASS_MISMATCH)              \
  X(ERROR_KEY_DOES_NOT_EXIST) X(ERROR_INVALID_CLASS) X(ERROR_INVALID_REG_PROPERTY) X(ERROR_NO_SUCH_DEVINST)        \
  X(ERROR_NO_CLASSINSTALL_PARAMS) X(ERROR_NOT_DISABLEABLE)
// clang-format on

namespace lanoric_setup_layout_checks {
// This pass has to run before the Windows headers arrive. Once they define DICS_ENABLE as a macro,
// os::DICS_ENABLE would turn into os:: followed by a number and no longer compile. The value is
// therefore kept under a name no header defines, DICS_ENABLE_ours. Widening to long long keeps the
// sign, so a constant that is negative on one side and a large unsigned number on the other counts
// as different.
#define LANORIC_CAPTURE_CONSTANT(name) constexpr long long name##_ours = static_cast<long long>(os::name);
LANORIC_SETUP_CONSTANTS(LANORIC_CAPTURE_CONSTANT)
#undef LANORIC_CAPTURE_CONSTANT
}  // namespace lanoric_setup_layout_checks

#include "platform/win32/windows_headers.h"

namespace lanoric_setup_layout_checks {

// The parameter is pasted and quoted directly here, which leaves it unexpanded in name##_ours and
// #name although it is a macro by now; only the plain use in the cast becomes Windows' value.
// Passing the name through one more macro layer would expand it first and break the pasting.
#define LANORIC_CHECK_CONSTANT(name) \
  static_assert(name##_ours == static_cast<long long>(name), "os::" #name " differs from Windows' " #name);
// Walks the same list as the capture above, so a name added to the list is both captured and
// compared.
LANORIC_SETUP_CONSTANTS(LANORIC_CHECK_CONSTANT)
#undef LANORIC_CHECK_CONSTANT

#define LANORIC_SAME_SIZE(ours, theirs) static_assert(sizeof(os::ours) == sizeof(::theirs), #ours " size")
#define LANORIC_SAME_FIELD(ours, theirs, field)                                                                     \
  static_assert(                                                                                                    \
      offsetof(os::ours, field) == offsetof(::theirs, field) && sizeof(os::ours::field) == sizeof(::theirs::field), \
      #ours "." #field)

LANORIC_SAME_SIZE(SP_CLASSINSTALL_HEADER, SP_CLASSINSTALL_HEADER);
// Compares offset and size of the field, not its type.
LANORIC_SAME_FIELD(SP_CLASSINSTALL_HEADER, SP_CLASSINSTALL_HEADER, cbSize);
LANORIC_SAME_FIELD(SP_CLASSINSTALL_HEADER, SP_CLASSINSTALL_HEADER, InstallFunction);
LANORIC_SAME_SIZE(SP_PROPCHANGE_PARAMS, SP_PROPCHANGE_PARAMS);
LANORIC_SAME_FIELD(SP_PROPCHANGE_PARAMS, SP_PROPCHANGE_PARAMS, ClassInstallHeader);
// StateChange and Scope have the same size, so swapping them would leave the size of the record
// unchanged; only the offsets reveal it.
LANORIC_SAME_FIELD(SP_PROPCHANGE_PARAMS, SP_PROPCHANGE_PARAMS, StateChange);
LANORIC_SAME_FIELD(SP_PROPCHANGE_PARAMS, SP_PROPCHANGE_PARAMS, Scope);
LANORIC_SAME_FIELD(SP_PROPCHANGE_PARAMS, SP_PROPCHANGE_PARAMS, HwProfile);
LANORIC_SAME_SIZE(INFCONTEXT, INFCONTEXT);
// The two leading pointers make the layout depend on the target: the four fields lie at 0, 4, 8
// and 12 in a 32-bit build and at 0, 8, 16 and 20 in a 64-bit one. Each build proves its own case.
LANORIC_SAME_FIELD(INFCONTEXT, INFCONTEXT, Inf);
LANORIC_SAME_FIELD(INFCONTEXT, INFCONTEXT, CurrentInf);
LANORIC_SAME_FIELD(INFCONTEXT, INFCONTEXT, Section);
LANORIC_SAME_FIELD(INFCONTEXT, INFCONTEXT, Line);

}  // namespace lanoric_setup_layout_checks
