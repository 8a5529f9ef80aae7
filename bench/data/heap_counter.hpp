#pragma once
// Counts every heap allocation of the process (the program's, the C++
// library's, the driver's, the C library's own): linking heap_counter.cpp
// into a benchmark replaces malloc and its kin with counting forms.

namespace mg::bench {

// Bytes held on the heap now.
long long heap_live();
// The most held since the last reset_heap_peak.
long long heap_peak();
// Starts a new peak from what is held now.
void reset_heap_peak();

}  // namespace mg::bench
