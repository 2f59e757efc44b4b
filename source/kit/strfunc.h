// The string comparison table: internal entry for the library's one-time initialisation.
#pragma once

namespace kit {
// Resolves every comparison pointer that still holds its first-use function.
void string_table_init();
}  // namespace kit
