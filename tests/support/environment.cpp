#include "support/environment.h"

#include <stdlib.h>

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable.
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}
