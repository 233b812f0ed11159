// The MinGW runtime expands wildcards in the arguments before main counts them, as the
// Windows command prompt itself does not.
int _dowildcard = -1;
