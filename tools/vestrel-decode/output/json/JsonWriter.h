#pragma once

#include "EventWriter.h"
#include "Output.h"

// JSON Lines for other programs: one object per event. Its fields are a contract.
class JsonWriter : public EventWriter {
public:
    explicit JsonWriter(Output& output) : out(output) {}

    void frame(const Stamp* stamp, const FrameEvent& event) override;
    void jam(const Stamp* stamp, std::size_t count) override;
    void noise(const Stamp* stamp, const civ::Noise& noise) override;
    void note(const Stamp* stamp, std::string_view text) override;
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why, std::uint64_t requestEvent, std::string_view port) override;
    void radio(const Stamp* stamp, const civ::RadioState& state) override;
    void summary(const Summary& summary) override;

private:
    void start(std::string_view kind, const Stamp* stamp);
    void end();
    void putAnswerMs(double ms, int resolutionMs);
    void putPrograms(const Summary& summary);

    Output& out;
};
