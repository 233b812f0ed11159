#pragma once

#include <sys/types.h>

// The CPU time a process has had so far, in seconds, to the nanosecond (the scheduler's own
// count, not clock ticks); 0 once it has gone.
double cpuSeconds(pid_t pid);
