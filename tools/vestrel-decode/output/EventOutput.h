#pragma once

#include "EventWriter.h"
#include "Summary.h"
#include "Wait.h"

#include <stdexcept>
#include <string>
#include <vector>

// An output's setting that cannot work (a page file that cannot be written, a port in use, an
// address that is not one): said before anything is decoded, or when the output ends.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One output of the decoder: told every event, and driven from the decoder's one wait loop,
// so nothing in it may block: decoding never waits for an output. Each output's folder
// exports one function that makes it; a tee of them is the only fan-out.
class EventOutput : public EventWriter {
public:
    // The descriptors to watch in the next wait, appended to list.
    virtual void waits(std::vector<Wait>& list) { (void)list; }
    // After every wait, with what the wait found (every output's descriptors are in ready) and
    // the counts so far. now is on the steady clock, in seconds.
    virtual void serve(double now, const std::vector<Wait>& ready, const Summary& summary) {
        (void)now, (void)ready, (void)summary;
    }
    // When serve wants to be called at the latest, in steady seconds; negative: no time.
    virtual double nextDeadline() const { return -1; }
    // The inputs have ended without a stop signal: whether this output goes on (and says so)
    // until one comes, as the page server serves the page on.
    virtual bool linger() { return false; }
    // The run is over: the output says goodbye (offline, a last packet, the page file),
    // waiting a bounded time at most. Throws OutputError when what it keeps cannot be kept.
    virtual void finish(const Summary& summary) { (void)summary; }
    // Why the output cannot go on (a login refused); empty while it can. The program ends with it.
    virtual const std::string& fatal() const {
        static const std::string none;
        return none;
    }

    // Live events carry the time they came even without --time (a station's, a picture's).
    virtual bool timesLive() const { return false; }
    // A picture of the bus: a capture's times, the summary always, and what came before an
    // input that could not be read on.
    virtual bool picture() const { return false; }
};

// Seconds on the steady clock, as the outputs take them.
double steadySeconds();
