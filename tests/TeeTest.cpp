// The tee of outputs, the decoder's only fan-out: each output told every event in the order
// they were added, the wait loop's needs of all of them gathered, and every output finished
// even when one fails.

#include "Decoder.h"
#include "Tee.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// An output that writes down what it is told, under its name, into a log shared by all.
class Recorder : public EventOutput {
public:
    struct Settings {
        bool radios = true;
        bool picture = false;
        bool timesLive = false;
        bool lingers = false;
        double deadline = -1;
        int fd = -1;
        std::string fatal;
        bool failsToFinish = false;
    };
    Recorder(std::string name, std::vector<std::string>& log, Settings settings)
        : name(std::move(name)), log(log), settings(std::move(settings)) {}

    void frame(const Stamp*, const FrameEvent& event) override { said("frame " + event.decoded.meaning); }
    void jam(const Stamp*, std::size_t count) override { said("jam " + std::to_string(count)); }
    void noise(const Stamp*, const civ::Noise& noise) override { said("noise " + std::to_string(noise.count)); }
    void note(const Stamp*, std::string_view text) override { said("note " + std::string(text)); }
    void unanswered(const Stamp*, const civ::Request&, std::string_view meaning, std::string_view, std::uint64_t,
                    std::string_view) override {
        said("unanswered " + std::string(meaning));
    }
    void radio(const Stamp*, const civ::RadioState&) override { said("radio"); }
    bool showsRadios() const override { return settings.radios; }
    void summary(const Summary& summary) override { said("summary " + std::to_string(summary.frames)); }
    void pieceTold() override { said("piece"); }

    void waits(std::vector<Wait>& list) override {
        if (settings.fd >= 0) list.push_back(Wait{settings.fd, Wait::readable, 0});
    }
    void serve(double, const std::vector<Wait>& ready, const Summary&) override {
        said("serve " + std::to_string(ready.size()));
    }
    double nextDeadline() const override { return settings.deadline; }
    bool linger() override {
        said("linger");
        return settings.lingers;
    }
    void finish(const Summary&) override {
        said("finish");
        if (settings.failsToFinish) throw OutputError(name + " cannot be kept");
    }
    const std::string& fatal() const override { return settings.fatal; }
    bool timesLive() const override { return settings.timesLive; }
    bool picture() const override { return settings.picture; }

private:
    void said(const std::string& what) { log.push_back(name + ": " + what); }

    std::string name;
    std::vector<std::string>& log;
    Settings settings;
};

// Settings made by set, the rest as they default.
template <typename Set>
Recorder::Settings with(Set set) {
    Recorder::Settings settings;
    set(settings);
    return settings;
}

struct Teed {
    explicit Teed(bool summed) : tee(summed) {}
    Recorder& add(const std::string& name, Recorder::Settings settings = {}) {
        auto output = std::make_unique<Recorder>(name, log, std::move(settings));
        Recorder& added = *output;
        tee.add(std::move(output));
        return added;
    }
    // Decodes a listing into the tee, as the program does.
    void decode(const std::string& listing) {
        Output errors{nullptr};
        Decoder decoder(tee, errors, Decoder::Settings{});
        decoder.startSource(Source{"bus", false, Timing::None});
        decoder.input(listing.data(), listing.size(), Moment{1.0, std::chrono::system_clock::now()});
        tee.pieceTold();
        decoder.endSource();
        decoder.finish();
        tee.summary(decoder.summary());
    }
    std::vector<std::string> log;
    Tee tee;
};

// Every event reaches every output, in the order the outputs were added; a radio only those
// that show radios; the summary those that asked for it and the pictures.
TEST(Tee, TellsEachOutputTheSameEventsInOrder) {
    for (const bool summed : {false, true}) {
        Teed run(summed);
        run.add("json");
        run.add("text", with([](Recorder::Settings& s) { s.radios = false; }));
        run.add("page", with([](Recorder::Settings& s) { s.picture = true; }));
        EXPECT_TRUE(run.tee.showsRadios());
        EXPECT_TRUE(run.tee.picture());
        EXPECT_FALSE(run.tee.timesLive());
        run.decode("FE FE 94 E0 03 FD \nFE FE E0 94 03 60 45 07 14 00 FD \nMessage: CQ\n12 \nFC FC FC \n");
        // Where a piece of the input ends is the decoder's to say; each output is told alike.
        std::vector<std::string> pieces, events;
        for (const std::string& line : run.log) {
            (line.find(": piece") != std::string::npos ? pieces : events).push_back(line);
        }
        ASSERT_FALSE(pieces.empty());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i], std::string(i % 3 == 0 ? "json" : i % 3 == 1 ? "text" : "page") + ": piece");
        }
        std::vector<std::string> expected;
        for (const std::string event : {"frame read operating frequency", "frame operating frequency 14.074.560 MHz",
                                         "radio", "note Message: CQ", "noise 1", "jam 3"}) {
            for (const char* output : {"json", "text", "page"}) {
                if (event == "radio" && std::string(output) == "text") continue;
                expected.push_back(std::string(output) + ": " + event);
            }
        }
        for (const char* output : {"json", "text", "page"}) {
            if (summed || std::string(output) == "page") expected.push_back(std::string(output) + ": summary 2");
        }
        EXPECT_EQ(events, expected) << (summed ? "with --summary" : "without --summary");
    }
}

// Without an output that shows radios, the decoder need not follow them.
TEST(Tee, ShowsRadiosOnlyWhenAnOutputDoes) {
    Teed run(false);
    EXPECT_FALSE(run.tee.showsRadios());
    run.add("text", with([](Recorder::Settings& s) { s.radios = false; }));
    EXPECT_FALSE(run.tee.showsRadios());
    run.add("mqtt", with([](Recorder::Settings& s) { s.timesLive = true; }));
    EXPECT_TRUE(run.tee.showsRadios());
    EXPECT_TRUE(run.tee.timesLive());
}

// The wait loop's side: every output's descriptors in one list, served to all, the soonest
// deadline of those that have one, and the first output's reason to stop.
TEST(Tee, GathersWhatTheWaitLoopServes) {
    Teed run(false);
    run.add("text");
    run.add("mqtt", with([](Recorder::Settings& s) { s.deadline = 7.5; s.fd = 5; }));
    run.add("n1mm", with([](Recorder::Settings& s) { s.deadline = 3.25; s.fd = 6; }));
    run.add("serve", with([](Recorder::Settings& s) { s.deadline = -1; }));
    std::vector<Wait> waits;
    run.tee.waits(waits);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].fd, 5);
    EXPECT_EQ(waits[1].fd, 6);
    EXPECT_EQ(run.tee.nextDeadline(), 3.25);
    run.tee.serve(1.0, waits, Summary{});
    EXPECT_EQ(run.log, (std::vector<std::string>{"text: serve 2", "mqtt: serve 2", "n1mm: serve 2", "serve: serve 2"}));
    EXPECT_EQ(run.tee.fatal(), "");

    Teed failing(false);
    failing.add("text");
    failing.add("mqtt", with([](Recorder::Settings& s) { s.fatal = "the broker refused the login"; }));
    failing.add("n1mm", with([](Recorder::Settings& s) { s.fatal = "later"; }));
    EXPECT_EQ(failing.tee.fatal(), "the broker refused the login");
    Teed none(false);
    EXPECT_EQ(none.tee.nextDeadline(), -1);
}

// At the end every output lingers or finishes, each asked itself, even after one has failed;
// the first failure is what the run reports.
TEST(Tee, FinishesEveryOutputEvenWhenOneFails) {
    Teed run(false);
    run.add("json");
    run.add("page", with([](Recorder::Settings& s) { s.picture = true; s.failsToFinish = true; }));
    run.add("serve", with([](Recorder::Settings& s) { s.lingers = true; }));
    run.add("mqtt", with([](Recorder::Settings& s) { s.failsToFinish = true; }));
    EXPECT_TRUE(run.tee.linger());
    try {
        run.tee.finish(Summary{});
        ADD_FAILURE() << "no failure reported";
    } catch (const OutputError& error) {
        EXPECT_STREQ(error.what(), "page cannot be kept");
    }
    EXPECT_EQ(run.log, (std::vector<std::string>{"json: linger", "page: linger", "serve: linger", "mqtt: linger",
                                                 "json: finish", "page: finish", "serve: finish", "mqtt: finish"}));
    Teed quiet(false);
    quiet.add("json");
    EXPECT_FALSE(quiet.tee.linger());
}

}  // namespace
