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
    using namespace std::chrono;
    // Seconds as Wireshark has them (whole seconds plus the nanoseconds' fraction), so that
    // the second a request waits ends at the same packet for civ.lua as here.
    const std::uint64_t billion = 1'000'000'000;
    const Moment at{static_cast<double>(nanoseconds / billion) +
                        static_cast<double>(nanoseconds % billion) / 1e9,
                    system_clock::time_point(duration_cast<system_clock::duration>(
                        std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds))))};
    decoder.input(reinterpret_cast<const char*>(data), size, at);
    // A long run, cut into packets by the capture, is one run again.
    const std::string_view continued = civ::pcapng::continuedComment;
    if (comment.size() >= continued.size() && comment.substr(comment.size() - continued.size()) == continued) {
        decoder.inputContinues();
    }
}

void CaptureInput::lost(std::uint64_t, std::uint64_t packets) { decoder.lost(packets); }
