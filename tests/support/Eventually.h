#pragma once

#include <chrono>
#include <string>
#include <thread>

// What a check says when all is well: a condition that holds, or nothing left wrong.
inline bool settled(bool holds) { return holds; }
inline bool settled(const std::string& wrong) { return wrong.empty(); }

// Asks check until it says all is well or within (as long as a loaded machine may need) is
// over, and gives its last word: of a condition, whether it holds; of a check that says what
// is still wrong, that ("" when nothing is).
template <typename Check>
auto eventually(Check check, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + within;
    auto said = check();
    while (!settled(said) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        said = check();
    }
    return said;
}
