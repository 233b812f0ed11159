#pragma once

// A descriptor that an output wants watched while the decoder waits for input: the input
// loop's one wait covers the input and every output's descriptors alike.
struct Wait {
    enum : unsigned { readable = 1, writable = 2 };
    int fd = -1;
    unsigned wanted = 0;
    unsigned ready = 0;  // what the wait found
};
