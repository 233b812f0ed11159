#include "ReadyNotice.h"

#include <cerrno>
#include <unistd.h>

void tellReady(int descriptor) {
    while (::write(descriptor, "\n", 1) < 0 && errno == EINTR) {
    }
    ::close(descriptor);
}
