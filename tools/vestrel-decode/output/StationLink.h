#pragma once

#include "EventWriter.h"
#include "JsonWriter.h"
#include "Output.h"
#include "RadioState.h"
#include "Summary.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A setting of a station link that cannot work (an address that is not one, a password file
// that cannot be read): said before anything is decoded.
class StationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A descriptor that a link wants watched while the decoder waits for input.
struct Wait {
    enum : unsigned { readable = 1, writable = 2 };
    int fd = -1;
    unsigned wanted = 0;
    unsigned ready = 0;  // what the wait found
};

// Somewhere outside the decoder that is told the radios' state and the events as they come:
// a broker, a contest logger's UDP port. It is driven from the decoder's one wait loop, so
// nothing in it may block: decoding never waits for it.
class StationLink {
public:
    virtual ~StationLink() = default;
    // Every event as --json writes it: one object, without its line end.
    virtual void event(std::string_view json) = 0;
    // A whole frame came from address (a radio that still talks is still there).
    virtual void heard(std::uint8_t address) { (void)address; }
    // A radio's state changed; json is its radio event.
    virtual void radio(const civ::RadioState& state, std::string_view json) = 0;
    // The descriptors to watch in the next wait, appended to list.
    virtual void waits(std::vector<Wait>& list) { (void)list; }
    // After every wait, with what the wait found (every link's descriptors are in ready) and
    // the counts so far. now is on the steady clock, in seconds.
    virtual void serve(double now, const std::vector<Wait>& ready, const Summary& summary) = 0;
    // When serve wants to be called at the latest, in steady seconds; negative: no time.
    virtual double nextDeadline() const = 0;
    // The input has ended, or a signal stopped it: the link says goodbye (offline, a last
    // packet), waiting a bounded time at most.
    virtual void finish(const Summary& summary) = 0;
    // Why the link cannot go on (a login refused); empty while it can. The program ends with it.
    virtual const std::string& fatal() const = 0;
};

// The links of a run, and the one place where events become their JSON for them.
class Station : public EventWriter {
public:
    // shown, when not null, is the writer for standard output, told every event first.
    explicit Station(EventWriter* shown);

    void add(std::unique_ptr<StationLink> link) { links.push_back(std::move(link)); }
    bool empty() const { return links.empty(); }

    void frame(const Stamp* stamp, const FrameEvent& event) override;
    void jam(const Stamp* stamp, std::size_t count) override;
    void noise(const Stamp* stamp, const civ::Noise& noise) override;
    void note(const Stamp* stamp, std::string_view text) override;
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why) override;
    void radio(const Stamp* stamp, const civ::RadioState& state) override;
    void summary(const Summary& summary) override;

    // The wait loop's side: descriptors to watch, the time to wake at the latest (in
    // milliseconds from now; negative for none), and what to do after each wait.
    std::vector<Wait>& waits();
    int timeoutMs(double now) const;
    void serve(double now, const Summary& summary);
    void finish(const Summary& summary);
    // The first link's reason to stop, or empty.
    std::string fatal() const;

private:
    std::string_view line();  // the JSON of the event just written, without its line end
    void told();

    EventWriter* shown;
    Output memory{nullptr};
    JsonWriter json{memory};
    std::vector<std::unique_ptr<StationLink>> links;
    std::vector<Wait> watched;
};

// Seconds on the steady clock, as the links take them.
double steadySeconds();
