#include "Serial.h"

#include <cstring>

// The operations that are the same on every platform.

std::int32_t Serial::write(const char* text) {
    return write(text, static_cast<std::int32_t>(std::strlen(text)));
}

void Serial::flush() {
    char scratch[10];
    while (read(scratch, sizeof scratch, false) != 0) {
    }
}
