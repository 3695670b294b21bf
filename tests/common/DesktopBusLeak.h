// Included once by each program that starts Qt's platform plugin under the leak check.
#pragma once

// The desktop bus library keeps a buffer for the process's lifetime once Qt's platform plugin has
// talked to it; not ours to free, so the leak check leaves it out.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
