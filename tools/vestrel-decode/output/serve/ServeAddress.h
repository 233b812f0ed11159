#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where --serve listens: [ADDRESS:]PORT. Without an address, only this machine can reach it.
struct ServeAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port, told when listening
};

// "8080", "0.0.0.0:8080", "[::1]:8080", "localhost:8080"; nothing for anything else.
std::optional<ServeAddress> parseServeAddress(const std::string& text);

// Listening on every address of the machine (0.0.0.0, ::)?
bool isWildcard(const ServeAddress& address);

// Whether a request's Host header names this server, so that a page of another site whose
// name is made to point here (DNS rebinding) is refused: the loopback names (localhost,
// 127.0.0.1, [::1]) and the address --serve was given, with any port. A server on every
// address also takes any address literal (a page can only send one of those from that very
// address) and the machine's own names. Names are compared without case.
bool hostAllowed(std::string_view host, const ServeAddress& address, const std::vector<std::string>& machineNames);
