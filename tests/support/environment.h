// Setting the process's environment, on any system.
#pragma once

// Sets name to value, or removes it when value is null.
void SetEnvironment(const char* name, const char* value);
