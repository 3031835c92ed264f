// The test program's own allocation functions: every operator new of the
// program goes through them, so a test can refuse allocations as a machine
// under memory pressure does — all from a size on, or the ones a hook picks.
#pragma once

#include <cstddef>

namespace testing_support {

// While non-zero, every allocation of at least this many bytes is refused.
void RefuseAllocationsFrom(size_t bytes);
// Allocations refused since the last reset (by size or by the hook).
int RefusedAllocations();
void ResetRefusedAllocations();

// Called for each allocation, outside any other call of it (allocations the
// hook itself makes are not shown to it); true refuses the allocation.
using AllocationHook = bool (*)(size_t size, void* context);
void SetAllocationHook(AllocationHook hook, void* context);

}  // namespace testing_support
