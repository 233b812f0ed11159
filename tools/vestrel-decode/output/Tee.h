#pragma once

#include "EventOutput.h"

#include <memory>
#include <vector>

// The outputs of a run, each told every event in the order they were added: the only fan-out.
// The summary goes to those that asked for it (--summary) and to the pictures.
class Tee : public EventOutput {
public:
    explicit Tee(bool summed) : summed(summed) {}

    void add(std::unique_ptr<EventOutput> output) { outputs.push_back(std::move(output)); }
    bool empty() const { return outputs.empty(); }

    void frame(const Stamp* stamp, const FrameEvent& event) override;
    void jam(const Stamp* stamp, std::size_t count) override;
    void noise(const Stamp* stamp, const civ::Noise& noise) override;
    void note(const Stamp* stamp, std::string_view text) override;
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why, std::uint64_t requestEvent, std::string_view port) override;
    void radio(const Stamp* stamp, const civ::RadioState& state) override;
    bool showsRadios() const override;
    void summary(const Summary& summary) override;
    void pieceTold() override;

    void waits(std::vector<Wait>& list) override;
    void serve(double now, const std::vector<Wait>& ready, const Summary& summary) override;
    double nextDeadline() const override;
    bool linger() override;
    void finish(const Summary& summary) override;  // every output's, the first OutputError after
    const std::string& fatal() const override;      // the first output's reason to stop
    bool timesLive() const override;
    bool picture() const override;

private:
    bool summed;
    std::vector<std::unique_ptr<EventOutput>> outputs;
};
