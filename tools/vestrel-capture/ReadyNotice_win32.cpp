#include "ReadyNotice.h"

#include <io.h>

void tellReady(int descriptor) {
    _write(descriptor, "\n", 1);
    _close(descriptor);
}
