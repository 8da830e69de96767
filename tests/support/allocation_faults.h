// Counts the allocations the process makes through operator new while a
// watch is on, and can make them fail from a given one on, as a process out
// of memory would see it.
#pragma once

#include <cstddef>

namespace test {

class AllocationWatch {
 public:
  // `fail_from`: the number (from 1) of the first allocation that fails;
  // `fail_count` allocations from there on fail. 0: none fails.
  explicit AllocationWatch(long fail_from = 0, long fail_count = 1L << 40);
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  long count() const;         // allocations asked for so far
  std::size_t bytes() const;  // bytes asked for so far
  bool failed() const;        // whether any allocation was refused
};

}  // namespace test
