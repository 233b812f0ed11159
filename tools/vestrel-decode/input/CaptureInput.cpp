#include "CaptureInput.h"

#include "PcapngFormat.h"

#include <chrono>

bool CaptureInput::recognises(const std::string& head) {
    return civ::PcapngReader::recognises(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
}

void CaptureInput::feed(const char* data, std::size_t size) {
    reader.feed(reinterpret_cast<const std::uint8_t*>(data), size);
}

std::string CaptureInput::error() const { return reader.error(); }

std::string CaptureInput::endError() const {
    if (!reader.error().empty()) return reader.error();
    return reader.finish() ? "" : "the capture ends inside a block (the packets before it are decoded)";
}

void CaptureInput::packet(std::uint64_t nanoseconds, const std::uint8_t* data, std::size_t size,
                          std::string_view comment) {
    decode(nanoseconds, data, size, comment, {});
}

void CaptureInput::packetOn(std::uint32_t interface, civ::PcapngReader::Direction direction,
                            std::uint64_t nanoseconds, const std::uint8_t* data, std::size_t size,
                            std::string_view comment) {
    if (reader.interfaceCount() == 1) {  // a capture of one bus: every packet, as it is
        decode(nanoseconds, data, size, comment, {});
        return;
    }
    using Direction = civ::PcapngReader::Direction;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (interface == 0) {
        if (direction == Direction::Outbound) {
            // A frame sent again after a collision on the radio's wire is its sender's still.
            std::string sender = senderOf(bytes);
            if (sender.empty() && bytes == lastSent) sender = lastSender;
            lastToRadio.assign(bytes.data(), bytes.size());
            lastSent = lastToRadio;
            lastSender = sender;
            decode(nanoseconds, data, size, comment, sender);
        } else if (bytes != lastToRadio) {
            decode(nanoseconds, data, size, comment, {});
        } else {
            lastToRadio.clear();  // its echo: on a wire a frame is there once
        }
        return;
    }
    // A program's frame for the radio; one with a comment went nowhere (stray, dropped) or
    // joined a read already asked.
    if (direction == Direction::Inbound && comment.empty()) {
        if (waiting.size() == maxWaiting) waiting.pop_front();
        waiting.push_back({std::string(bytes), interface});
    }
}

std::string CaptureInput::senderOf(std::string_view frame) {
    for (auto at = waiting.begin(); at != waiting.end(); ++at) {
        if (at->frame != frame) continue;
        std::string name = reader.interfaceName(at->interface);
        if (name.empty()) name = "interface " + std::to_string(at->interface);
        waiting.erase(at);
        return name;
    }
    return {};
}

void CaptureInput::decode(std::uint64_t nanoseconds, const std::uint8_t* data, std::size_t size,
                          std::string_view comment, std::string_view port) {
    using namespace std::chrono;
    // Seconds as Wireshark has them (whole seconds plus the nanoseconds' fraction), so that
    // the second a request waits ends at the same packet for civ.lua as here.
    const std::uint64_t billion = 1'000'000'000;
    const Moment at{static_cast<double>(nanoseconds / billion) +
                        static_cast<double>(nanoseconds % billion) / 1e9,
                    system_clock::time_point(duration_cast<system_clock::duration>(
                        std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds))))};
    decoder.input(reinterpret_cast<const char*>(data), size, at, port);
    // A long run, cut into packets by the capture, is one run again.
    const std::string_view continued = civ::pcapng::continuedComment;
    if (comment.size() >= continued.size() && comment.substr(comment.size() - continued.size()) == continued) {
        decoder.inputContinues();
    }
}

void CaptureInput::lost(std::uint64_t, std::uint64_t packets) { decoder.lost(packets); }
