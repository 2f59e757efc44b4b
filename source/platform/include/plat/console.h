// The process's console: detaching from it leaves redirected standard streams working.
#pragma once

namespace plat {
// Points each of the standard descriptors 0, 1 and 2 that is a terminal at /dev/null.
void detach_console();
}  // namespace plat
