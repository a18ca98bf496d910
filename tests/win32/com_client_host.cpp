// The client's own host classes: the reference host's media objects and
// codecs, registered in the client's apartment as a video editor registers
// its own. A file of its own: the reference host is built on the project's
// COM types, which must not meet the system's in one translation unit.
#include "refhost/refhost.h"

void RegisterHostClasses() { refhost::RegisterRefHostClasses(); }
