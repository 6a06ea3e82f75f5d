// Names taken from configuration files that become parts of file paths.
#pragma once

// True when the name can stand as one component of a path below a base
// folder: not empty, no "/" or "\", no "..", no control characters.
bool IsSafePathComponent(const char *pName);
