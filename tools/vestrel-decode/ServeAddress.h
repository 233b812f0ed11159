#pragma once

#include <optional>
#include <string>

// Where --serve listens: [ADDRESS:]PORT. Without an address, only this machine can reach it.
struct ServeAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port, told when listening
};

// "8080", "0.0.0.0:8080", "[::1]:8080", "localhost:8080"; nothing for anything else.
std::optional<ServeAddress> parseServeAddress(const std::string& text);
