#pragma once

#include "EventOutput.h"

#include <utility>

// An output that is one writer of lines and nothing more (the text form, JSON Lines): the
// writer is told every event, and the wait loop has nothing for it.
template <typename Writer>
class WriterOutput : public EventOutput {
public:
    template <typename... Arguments>
    explicit WriterOutput(Arguments&&... arguments) : writer(std::forward<Arguments>(arguments)...) {}

    void frame(const Stamp* stamp, const FrameEvent& event) override { writer.frame(stamp, event); }
    void jam(const Stamp* stamp, std::size_t count) override { writer.jam(stamp, count); }
    void noise(const Stamp* stamp, const civ::Noise& noise) override { writer.noise(stamp, noise); }
    void note(const Stamp* stamp, std::string_view text) override { writer.note(stamp, text); }
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why, std::uint64_t requestEvent, std::string_view port) override {
        writer.unanswered(stamp, request, meaning, why, requestEvent, port);
    }
    void radio(const Stamp* stamp, const civ::RadioState& state) override { writer.radio(stamp, state); }
    bool showsRadios() const override { return writer.showsRadios(); }
    void summary(const Summary& summary) override { writer.summary(summary); }
    void pieceTold() override { writer.pieceTold(); }

protected:
    Writer writer;
};
