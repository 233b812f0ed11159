#pragma once

#include <cstddef>
#include <map>
#include <optional>

// Who keys the radio by modem lines, without a port in sight. A program raises RTS or DTR on
// its link to transmit (WSJT-X's PTT by RTS, CW by DTR); the radio's port gets one program's
// lines at a time:
// - the first program to raise a line while nobody keys keys the radio: its RTS and DTR are
//   the radio's from then on;
// - it keys until it has dropped both, or has gone; then the radio's lines are as they were
//   at open (the idle lines);
// - while it keys, what the others do is not passed on, and a line another program holds up
//   from then does not key the radio when the first lets go: only a line raised while nobody
//   keys does, so that no program transmits without having asked just now.
class Keying {
public:
    struct Lines {
        bool rts = false;
        bool dtr = false;
        bool any() const { return rts || dtr; }
        bool operator==(const Lines& other) const { return rts == other.rts && dtr == other.dtr; }
        bool operator!=(const Lines& other) const { return !(*this == other); }
    };

    // What a change of a program's lines did.
    struct Change {
        std::optional<Lines> radio;  // the radio's lines, where they change
        bool refused = false;        // a line raised while another program keys: not passed on
    };

    explicit Keying(Lines idle) : idle(idle), radio(idle) {}

    // The lines a program holds on its link now (read again and again: a change only counts).
    Change programLines(std::size_t program, Lines lines);
    // The program closed its link, or its port went.
    Change programGone(std::size_t program);

    Lines radioLines() const { return radio; }
    std::optional<std::size_t> keyer() const { return owner; }

private:
    Change radioTo(Lines lines);

    Lines idle;
    Lines radio;
    std::optional<std::size_t> owner;
    std::map<std::size_t, Lines> held;  // each program's lines as last seen
};
