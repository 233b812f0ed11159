#pragma once

// A service that starts a program's reader only once the program has its port (the
// station's wrapper, for vestrel-capture and vestrel-hub) names a descriptor: the program
// writes one line to it, then closes it. One that fails closes it unwritten, as it ends.
void tellReady(int descriptor);
