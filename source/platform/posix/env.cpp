// The process environment.
#include <stdlib.h>

#include "plat/sys.h"

namespace plat {

bool crt_set_env(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

}  // namespace plat
