// Heap bytes in use by operator new, counted by the benchmark program.
#pragma once

namespace bench {
long long HeapBytesInUse();
}  // namespace bench
