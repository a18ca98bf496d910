// Interface methods and internal operations whose subsystems are not built
// yet. Each answers E_NOTIMPL (or does nothing) until its subsystem defines it;
// move a definition out of this file when its subsystem lands.
#include "component/flv_file3.h"

