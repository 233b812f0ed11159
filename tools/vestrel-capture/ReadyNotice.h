#pragma once

// A service that starts the capture's reader only once the capture has its port (the
// station's wrapper) names a descriptor: the capture writes one line to it, then closes it.
// A capture that fails closes it unwritten, as it ends.
void tellReady(int descriptor);
