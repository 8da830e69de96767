/*
 * Replaces the global operator new and delete so that every allocation passes one counter, which
 * an AllocationWatch resets, switches on and arms to refuse a run of allocations by their number.
 * The settings live in file-level atomics shared by all threads, so a second watch overwrites the
 * first one's settings, and either destructor switches counting off.
 */
#include "tests/support/allocation_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic<long> asked{0};
std::atomic<std::size_t> asked_bytes{0};
std::atomic<long> first_failure{0};
std::atomic<long> failures{0};
std::atomic<bool> refused{false};

// Null when the allocation is to fail.
void* allocate(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    const long n = asked.fetch_add(1) + 1;
    asked_bytes.fetch_add(size);
    const long from = first_failure.load();
    // Allocation n is refused when it lies in [from, from + failures). For example, fail_from 3
    // and fail_count 2 refuse the third and fourth and let the fifth through, while from 0 only
    // counts.
    if (from > 0 && n >= from && n - from < failures.load()) {
      refused = true;
      return nullptr;
    }
  }
  // Here malloc(0) may return null, which operator new would turn into bad_alloc, so a zero-byte
  // request takes one byte.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace test {

AllocationWatch::AllocationWatch(long fail_from, long fail_count) {
  failures = fail_count;
  asked = 0;
  asked_bytes = 0;
  refused = false;
  // The counters are reset and the failure point set before watching goes on.
  first_failure = fail_from;
  watching = true;
}

AllocationWatch::~AllocationWatch() {
  watching = false;
  first_failure = 0;
}

long AllocationWatch::count() const { return asked.load(); }
std::size_t AllocationWatch::bytes() const { return asked_bytes.load(); }
bool AllocationWatch::failed() const { return refused.load(); }

}  // namespace test

// The array forms and the sized deletes of the library come here too.
void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
