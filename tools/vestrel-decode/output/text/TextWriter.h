#pragma once

#include "Addresses.h"
#include "EventWriter.h"
#include "Output.h"

#include <array>
#include <string>

// The human form: one line per event, addresses with their names.
class TextWriter : public EventWriter {
public:
    TextWriter(Output& output, const civ::AddressNames& names);

    void frame(const Stamp* stamp, const FrameEvent& event) override;
    void jam(const Stamp* stamp, std::size_t count) override;
    void noise(const Stamp* stamp, const civ::Noise& noise) override;
    void note(const Stamp* stamp, std::string_view text) override;
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why, std::uint64_t requestEvent, std::string_view port) override;
    void radio(const Stamp* stamp, const civ::RadioState& state) override;
    bool showsRadios() const override { return false; }
    void summary(const Summary& summary) override;

private:
    void start(const Stamp* stamp);
    void end();
    void putMs(double ms, int resolutionMs);
    void putFigure(double ms, int resolutionMs);
    void counted(unsigned long long count, std::string_view one, std::string_view many);

    Output& out;
    std::array<std::string, 256> shownAddress;  // "94 IC-7300", printable
    // The same in room enough to copy each at one fixed size, when it fits (size 0 if not).
    struct Padded {
        char text[32] = {};
        std::size_t size = 0;
    };
    std::array<Padded, 256> paddedAddress;
    // Addresses shown with their names: those a whole frame has shown, and those whose name is
    // not a model's. Garbled bytes can look like any radio.
    std::array<bool, 256> named{};
    char* copyAddress(char* to, std::uint8_t address) const;
    char* putPort(char* to, std::string_view port, std::size_t rest);
    void programRows(const Summary& summary);
    void exchanges(const Summary::Exchanges& counts, std::string_view answersWere);
};
