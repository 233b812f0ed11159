#include "Keying.h"

Keying::Change Keying::programLines(std::size_t program, Lines lines) {
    Lines& before = held[program];
    const bool raised = (lines.rts && !before.rts) || (lines.dtr && !before.dtr);
    before = lines;
    if (owner == program) {
        if (lines.any()) return radioTo(lines);
        owner.reset();
        return radioTo(idle);
    }
    if (!raised) return {};
    if (owner) return {std::nullopt, true};
    owner = program;
    return radioTo(lines);
}

Keying::Change Keying::programGone(std::size_t program) {
    held.erase(program);
    if (owner != program) return {};
    owner.reset();
    return radioTo(idle);
}

Keying::Change Keying::radioTo(Lines lines) {
    if (lines == radio) return {};
    radio = lines;
    return {lines, false};
}
