// Whether the fast text paths may read whole blocks that extend past a text's end.
//
// The block reads of search, comparison and translation stay inside the page that holds the text,
// which the hardware allows, but memory checkers report them as reads outside the block. Under
// such a checker the library reads byte by byte instead; sanitizer builds always do.
#pragma once

namespace kit {

extern bool g_exact_reads;

inline bool exact_reads() { return __atomic_load_n(&g_exact_reads, __ATOMIC_RELAXED); }

// Decides the read mode once, at library start-up.
void read_mode_init();

}  // namespace kit
