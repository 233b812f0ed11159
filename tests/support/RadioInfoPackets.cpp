#include "RadioInfoPackets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

const std::string& RadioInfoPacket::operator[](const std::string& tag) const {
    static const std::string missing = "(missing)";
    const auto field = fields.find(tag);
    return field == fields.end() ? missing : field->second;
}

RadioInfoListener::RadioInfoListener() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot listen for UDP on the loopback");
    }
    boundPort = ntohs(address.sin_port);
}

RadioInfoListener::~RadioInfoListener() { close(fd); }

std::optional<RadioInfoPacket> RadioInfoListener::receive(std::chrono::milliseconds within) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t size = recv(fd, buffer, sizeof buffer, 0);
    if (size < 0) return std::nullopt;
    RadioInfoPacket packet = parseRadioInfo(std::string(buffer, static_cast<std::size_t>(size)));
    packet.received = std::chrono::steady_clock::now();
    return packet;
}

namespace {

// Text between tags: the five entities of XML and nothing else may follow '&'; no '<'.
bool unescape(const std::string& text, std::string& out) {
    static const std::pair<const char*, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '<') return false;
        if (static_cast<unsigned char>(c) < 0x20) return false;  // no control characters in XML 1.0
        if (c != '&') {
            out += c;
            ++at;
            continue;
        }
        bool known = false;
        for (const auto& [entity, character] : entities) {
            if (text.compare(at, std::char_traits<char>::length(entity), entity) == 0) {
                out += character;
                at += std::char_traits<char>::length(entity);
                known = true;
                break;
            }
        }
        if (!known) return false;
    }
    return true;
}

bool validUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

RadioInfoPacket parseRadioInfo(const std::string& xml) {
    RadioInfoPacket packet;
    packet.xml = xml;
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    if (xml.rfind(declaration, 0) != 0) {
        packet.wrong = "no XML declaration";
        return packet;
    }
    if (!validUtf8(xml)) {
        packet.wrong = "not UTF-8";
        return packet;
    }
    std::size_t at = declaration.size();
    const std::string open = "<RadioInfo>", close = "</RadioInfo>";
    if (xml.compare(at, open.size(), open) != 0) {
        packet.wrong = "no <RadioInfo>";
        return packet;
    }
    at += open.size();
    for (;;) {
        if (xml.compare(at, close.size(), close) == 0) {
            if (at + close.size() != xml.size()) packet.wrong = "more after </RadioInfo>";
            return packet;
        }
        if (at >= xml.size() || xml[at] != '<') {
            packet.wrong = "text outside an element at " + std::to_string(at);
            return packet;
        }
        const std::size_t end = xml.find('>', at);
        if (end == std::string::npos) {
            packet.wrong = "a tag that does not end";
            return packet;
        }
        std::string tag = xml.substr(at + 1, end - at - 1);
        const bool empty = !tag.empty() && tag.back() == '/';
        if (empty) tag.pop_back();
        if (tag.empty() || tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string::npos) {
            packet.wrong = "a tag that is not a name: " + tag;
            return packet;
        }
        if (packet.fields.count(tag)) {
            packet.wrong = "two <" + tag + ">";
            return packet;
        }
        std::string value;
        if (empty) {
            at = end + 1;
        } else {
            const std::string closing = "</" + tag + ">";
            const std::size_t closed = xml.find(closing, end + 1);
            if (closed == std::string::npos) {
                packet.wrong = "<" + tag + "> is not closed";
                return packet;
            }
            if (!unescape(xml.substr(end + 1, closed - end - 1), value)) {
                packet.wrong = "<" + tag + "> holds markup that is not escaped";
                return packet;
            }
            at = closed + closing.size();
        }
        packet.fields[tag] = value;
    }
}
