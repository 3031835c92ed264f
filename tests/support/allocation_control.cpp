/*
 * Replaces the program's plain and nothrow operator new and delete, so that tests can make
 * allocations fail. The forms of new end in Allocate, which asks Refuses and then either counts a
 * refusal or calls malloc; the throwing forms turn a null into bad_alloc. The settings are atomics
 * shared by all threads.
 */
#include "support/allocation_control.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace testing_support {

namespace {

std::atomic<size_t> gRefuseFrom{0};
std::atomic<int> gRefused{0};
std::atomic<AllocationHook> gHook{nullptr};
std::atomic<void*> gHookContext{nullptr};
// Set while this thread is inside the hook, so an allocation the hook makes does not call it again
// without end. The flag is per thread: other threads still reach the hook.
thread_local bool t_inHook = false;

bool Refuses(size_t size) {
  size_t limit = gRefuseFrom.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) return true;
  AllocationHook hook = gHook.load(std::memory_order_acquire);
  if (hook == nullptr || t_inHook) return false;
  t_inHook = true;
  bool refuse = hook(size, gHookContext.load(std::memory_order_acquire));
  t_inHook = false;
  return refuse;
}

void* Allocate(size_t size) {
  if (Refuses(size)) {
    gRefused.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  // malloc(0) may return null, which would look like a refusal, so at least one byte is requested.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void RefuseAllocationsFrom(size_t bytes) { gRefuseFrom = bytes; }
int RefusedAllocations() { return gRefused.load(); }
void ResetRefusedAllocations() { gRefused = 0; }

void SetAllocationHook(AllocationHook hook, void* context) {
  // The context goes first: a thread that sees the new hook then also sees the context that
  // belongs to it.
  gHookContext.store(context, std::memory_order_release);
  gHook.store(hook, std::memory_order_release);
}

}  // namespace testing_support

void* operator new(size_t size) { return testing_support::AllocateOrThrow(size); }
void* operator new[](size_t size) { return testing_support::AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return testing_support::Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return testing_support::Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
