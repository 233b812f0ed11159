#include "ServeAddress.h"

std::optional<ServeAddress> parseServeAddress(const std::string& text) {
    ServeAddress address;
    std::string port = text;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string::npos) {
            return std::nullopt;  // an IPv6 address goes in brackets
        }
        if (host.empty()) return std::nullopt;
        address.host = host;
        port = text.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    address.port = value;
    return address;
}

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// 192.168.1.5: four numbers of up to 255, as a browser writes an IPv4 address.
bool ipv4Literal(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        if ((part < 3) != (dot != std::string_view::npos)) return false;
        const std::string_view number = text.substr(0, dot);
        if (!digits(number) || number.size() > 3 || std::stoi(std::string(number)) > 255) return false;
        text.remove_prefix(part < 3 ? dot + 1 : text.size());
    }
    return true;
}

// [fe80::1]: brackets hold an IPv6 address only; never a name.
bool ipv6Literal(std::string_view text) {
    if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
    bool colon = false;
    for (const char c : text.substr(1, text.size() - 2)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
        colon = colon || c == ':';
    }
    return colon;
}

}  // namespace

bool isWildcard(const ServeAddress& address) {
    return address.host == "0.0.0.0" || address.host == "::" || address.host == "0::0";
}

bool hostAllowed(std::string_view host, const ServeAddress& address, const std::vector<std::string>& machineNames) {
    // The name without its port: "[::1]:8080" is "[::1]", "localhost:8080" is "localhost".
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        if (!digits(host.substr(colon + 1))) return false;
        host = host.substr(0, colon);
    }
    if (host.empty()) return false;
    for (const char* loopback : {"localhost", "127.0.0.1", "[::1]"}) {
        if (sameName(host, loopback)) return true;
    }
    const bool bracketed = address.host.find(':') != std::string::npos;
    if (sameName(host, bracketed ? "[" + address.host + "]" : address.host)) return true;
    if (!isWildcard(address)) return false;
    if (ipv4Literal(host) || ipv6Literal(host)) return true;
    for (const std::string& name : machineNames) {
        if (sameName(host, name)) return true;
    }
    return false;
}
