// Moved to the public headers, so a host compiles against include/ alone.
#pragma once

#include "voziridarud3/com_ptr.h"
