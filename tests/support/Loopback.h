#pragma once

// A TCP port on the loopback that nobody listens on now; the server under test takes it a
// moment later. 0 if the kernel gives none.
int freePort();
