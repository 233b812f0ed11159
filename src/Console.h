#pragma once

class Serial;

// The user's side of the console while the listing runs: the key that ends the run, and the
// waits between reads. Any terminal mode it changes is restored when it is destroyed, and on
// every signal that ends the program; such a signal takes the port's exclusive mode off too.
class Console {
public:
    Console();
    ~Console();

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Is a key press waiting? Never waits.
    bool keyWaiting();

    // Takes the waiting key press, without echo.
    void takeKey();

    // Returns once the port may have input or a key is waiting (a signal may end it early).
    // True when a key is waiting.
    bool waitForPortOrKey(const Serial& port);

    // Lets the given time pass, or less when a key comes first. True when a key is waiting.
    bool pause(int milliseconds);
};
