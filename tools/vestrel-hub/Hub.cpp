#include "Hub.h"

#include "Clock.h"
#include "ModemLines.h"
#include "PortPath.h"
#include "StopSignals.h"
#include "VestrelVersion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace {

constexpr const char* program = "vestrel-hub";
constexpr double reopenEvery = 1.0;      // seconds between looks for a radio's port that went
constexpr double warnEvery = 10.0;       // one warning of a kind a port in this time, the rest counted
constexpr std::size_t outboxLimit = 65536;  // a program that reads nothing loses frames past this

std::unique_ptr<Serial> open(const std::string& path, std::uint32_t baudRate) {
    try {
        return std::make_unique<Serial>(path, static_cast<std::int32_t>(baudRate));
    } catch (const char* step) {
        throw PortError{path, step, lastOpenError(path)};
    }
}

std::string programName(const std::string& linkPath) { return std::filesystem::path(linkPath).filename().string(); }

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, seconds < 0.01 ? "%.2f ms" : "%.1f ms", seconds * 1000);
    return text;
}

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* commentOf(HubRouter::Note note) {
    switch (note) {
    case HubRouter::Note::Dropped: return "dropped: too many frames of this program wait for the radio";
    case HubRouter::Note::Stray: return "stray bytes, sent nowhere";
    case HubRouter::Note::HalfFrame: return "a frame cut short, sent nowhere";
    case HubRouter::Note::Late: return "a late answer, after its wait had ended: to nobody";
    case HubRouter::Note::RadioNoise: return "no whole frame: to nobody";
    case HubRouter::Note::Joined: return "asked already: the one answer goes to this program too";
    default: return "";
    }
}

}  // namespace

Hub::Hub(const Settings& given, const StopSignals& stop)
    : settings(given),
      stop(stop),
      router(given.links.size() + given.devices.size(), *this, {given.answerWait, 32, 10.0 / given.baudRate}),
      // The monitor's port raises both lines at open; --lines-down holds them down instead.
      keying(given.linesDown ? Keying::Lines{false, false} : Keying::Lines{true, true}) {
    radio = open(settings.radioPath, settings.baudRate);
    std::vector<Record::Interface> interfaces;
    interfaces.push_back({settings.radioPath,
                          "the radio's port " + shownPortName(settings.radioPath) + " at " +
                              std::to_string(settings.baudRate) + " baud",
                          settings.baudRate});
    for (const std::string& path : settings.links) {
        Link link;
        link.name = programName(path);
        openLink(link, path);
        interfaces.push_back({link.name, link.name + "'s port " + path + " (" + link.where + ")",
                              settings.baudRate});
        links.push_back(std::move(link));
    }
    for (const Settings::Device& setting : settings.devices) {
        Device device;
        device.name = shownPortName(setting.path);
        device.port = open(setting.path, setting.baudRate);
        device.transceive = setting.transceive;
        if (device.transceive && !feed) feed = std::make_unique<TransceiveFeed>();
        interfaces.push_back({device.name, "the accessory's port " + setting.path + " at " +
                                               std::to_string(setting.baudRate) + " baud",
                              setting.baudRate});
        devices.push_back(std::move(device));
    }
    lastWarnings.resize(links.size() + devices.size() + 1);
    record = std::make_unique<Record>(settings.recordPath, std::string(program) + " " + vestrel::version, interfaces);
    linesAtOpen();

    std::cerr << "radio on " << settings.radioPath << " at " << settings.baudRate << " baud" << std::endl;
    for (std::size_t index = 0; index < links.size(); ++index) {
        std::cerr << links[index].name << " on " << settings.links[index] << " (" << links[index].where << ")"
                  << std::endl;
    }
    for (std::size_t index = 0; index < devices.size(); ++index) {
        std::cerr << devices[index].name << " on " << settings.devices[index].path << " at "
                  << settings.devices[index].baudRate << " baud"
                  << (devices[index].transceive ? ", told the radio's changes as its transceive would" : "")
                  << std::endl;
    }
    if (record->on()) std::cerr << "record in " << record->name() << std::endl;
}

Hub::~Hub() = default;

// What every round of the wait ends with: the answers whose wait is up, the ports to look
// for again, the record.
void Hub::afterWait(double now) {
    router.tick(now);
    if (reopenAt >= 0 && now >= reopenAt) reopenRadio(now);
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (devices[index].reopenAt >= 0 && now >= devices[index].reopenAt) reopenDevice(index, now);
    }
    const std::string ended = record->flush();
    if (!ended.empty()) {
        std::cerr << program << ": the record ends at its last whole packet: " << ended
                  << "; the hub goes on without it" << std::endl;
    }
}

// The earliest time the loop has something to do without a port's word: an answer's wait, a
// port to look for again, the end; negative when nothing waits for time.
double Hub::nextWake(double end) const {
    double wake = router.deadline();
    const auto within = [&wake](double at) {
        if (at >= 0 && (wake < 0 || at < wake)) wake = at;
    };
    within(end);
    within(reopenAt);
    for (const Device& device : devices) within(device.reopenAt);
    return wake;
}

void Hub::readRadio(double now) {
    char bytes[4096];
    for (;;) {
        const std::int32_t count = radio->read(bytes, sizeof bytes, false);
        if (count > 0) {
            router.fromRadio(reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(count), now);
        }
        if (radio->gone()) {
            radioGone(now);
            return;
        }
        if (count < static_cast<std::int32_t>(sizeof bytes)) return;
    }
}

void Hub::radioGone(double now) {
    radio.reset();  // its exclusive mode off, for whoever comes next
    reopenAt = now + reopenEvery;
    std::cerr << program << ": the radio's port " << settings.radioPath
              << " is gone (unplugged or switched off): the links stay, and the hub opens it again when it is back"
              << std::endl;
}

void Hub::reopenRadio(double now) {
    try {
        radio = std::make_unique<Serial>(settings.radioPath, static_cast<std::int32_t>(settings.baudRate));
    } catch (const char*) {
        reopenAt = now + reopenEvery;
        return;
    }
    reopenAt = -1;
    router.radioBack();
    linesAtOpen();
    std::cerr << program << ": the radio's port " << settings.radioPath << " is back" << std::endl;
}

void Hub::toRadio(std::string_view frame, std::size_t sender) {
    if (!radio) return;  // gone: the request will get no answer
    record->packet(0, pcapng::Direction::Outbound, frame, {});
    radio->write(frame.data(), static_cast<std::int32_t>(frame.size()));
    onWire(frame);
    // Accessories hear what goes on the wire: through its echo where the port echoes, and
    // from here where it does not, their own frames left out.
    if (router.radioEchoes() || devices.empty()) return;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (links.size() + index != sender) toDevice(devices[index], index, frame);
    }
    givenBeforeEcho.emplace_back(frame);
    if (givenBeforeEcho.size() > 8) givenBeforeEcho.pop_front();
}

void Hub::toDevice(Device& device, std::size_t index, std::string_view frame, const char* comment) {
    if (!device.port) return;
    if (device.outbox.size() + frame.size() > outboxLimit) {
        warn(static_cast<int>(links.size() + index), HubRouter::Note::Dropped,
             device.name + " takes nothing: frames for it are dropped until it takes them again");
        return;
    }
    record->packet(static_cast<std::uint32_t>(links.size() + index + 1), pcapng::Direction::Outbound, frame, comment);
    device.outbox.append(frame);
    writeOutbox(device.port->nativeHandle(), device.outbox);
}

void Hub::readDevice(std::size_t index, double now) {
    Device& device = devices[index];
    char bytes[4096];
    for (;;) {
        const std::int32_t count = device.port->read(bytes, sizeof bytes, false);
        if (count > 0) {
            router.fromProgram(links.size() + index, reinterpret_cast<const std::uint8_t*>(bytes),
                               static_cast<std::size_t>(count), now);
        }
        if (device.port->gone()) {
            router.programGone(links.size() + index, now);
            device.port.reset();
            device.outbox.clear();
            device.reopenAt = now + reopenEvery;
            std::cerr << program << ": " << device.name << " is gone (unplugged or switched off): the hub opens it "
                      << "again when it is back" << std::endl;
            return;
        }
        if (count < static_cast<std::int32_t>(sizeof bytes)) return;
    }
}

void Hub::reopenDevice(std::size_t index, double now) {
    Device& device = devices[index];
    try {
        device.port = std::make_unique<Serial>(settings.devices[index].path,
                                               static_cast<std::int32_t>(settings.devices[index].baudRate));
    } catch (const char*) {
        device.reopenAt = now + reopenEvery;
        return;
    }
    device.reopenAt = -1;
    std::cerr << program << ": " << device.name << " is back" << std::endl;
}

// A whole frame the radio's wire carried, once (its echo left out): a change of the radio's
// state it confirms goes to the accessories that follow the radio, as its transceive would
// say it. This is the only thing the hub says of its own.
void Hub::onWire(std::string_view frame) {
    if (!feed) return;
    for (const std::string& said : feed->see(frame)) {
        for (std::size_t index = 0; index < devices.size(); ++index) {
            if (devices[index].transceive) {
                toDevice(devices[index], index, said, "the hub's own: the radio's change, as its transceive would say it");
            }
        }
    }
}

const std::string& Hub::nameOf(int port) const {
    static const std::string radioName = "the radio";
    if (port == HubRouter::radio) return radioName;
    const auto index = static_cast<std::size_t>(port);
    return index < links.size() ? links[index].name : devices[index - links.size()].name;
}

void Hub::toProgram(std::size_t program, std::string_view frame) {
    if (program >= links.size()) return;  // an accessory hears the wire's every frame instead
    Link& link = links[program];
    if (!link.present) return;
    if (link.outbox.size() + frame.size() > outboxLimit) {
        warn(static_cast<int>(program), HubRouter::Note::Dropped,
             link.name + " reads nothing: frames for it are dropped until it reads again");
        return;
    }
    record->packet(static_cast<std::uint32_t>(program + 1), pcapng::Direction::Outbound, frame, {});
    link.outbox.append(frame);
    writeOutbox(linkHandle(link), link.outbox);
}

// The radio's lines as the keying has them, on a port just opened: the port raised both, and
// --lines-down or a program keying wants otherwise.
void Hub::linesAtOpen() {
    const Keying::Lines lines = keying.radioLines();
    if (lines.rts && lines.dtr) return;
    const bool set = setModemLines(*radio, lines);
    if (!keying.keyer()) {
        record->packet(0, pcapng::Direction::Outbound, {},
                       set ? "RTS and DTR down (--lines-down) until a program raises them"
                           : "--lines-down: this port has no modem lines to hold down");
    }
}

void Hub::keyingChanged(std::size_t program, const Keying::Change& change, const char* why) {
    const std::string& who = nameOf(static_cast<int>(program));
    const auto interface = static_cast<std::uint32_t>(program + 1);
    if (change.refused) {
        const std::optional<std::size_t> keyer = keying.keyer();
        record->packet(interface, pcapng::Direction::Inbound, {},
                       who + " raised RTS or DTR while " + nameOf(static_cast<int>(keyer.value_or(program))) +
                           " keys: not passed on");
    }
    if (!change.radio) return;
    const Keying::Lines lines = *change.radio;
    const bool set = radio && setModemLines(*radio, lines);
    std::string comment = std::string("the radio's RTS ") + (lines.rts ? "up" : "down") + ", DTR " +
                          (lines.dtr ? "up" : "down");
    comment += keying.keyer() ? ": keyed by " + who : ": " + who + " " + why;
    if (!set) comment += radio ? " (the radio's port has no modem lines)" : " (the radio's port is gone)";
    // In the program's packets: the decoder lists the radio's wire, and this is no frame.
    record->packet(interface, pcapng::Direction::Inbound, {}, comment);
}

void Hub::heard(int port, std::string_view bytes, HubRouter::Note note) {
    lastHeard = monotonicSeconds();
    const std::uint32_t interface = port == HubRouter::radio ? 0 : static_cast<std::uint32_t>(port + 1);
    record->packet(interface, pcapng::Direction::Inbound, bytes, commentOf(note));
    const std::string& who = nameOf(port);
    // Accessories hear every whole frame the radio's port gives, as on the wire.
    bool given = false;
    if (note == HubRouter::Note::Echo) {
        const auto before = std::find(givenBeforeEcho.begin(), givenBeforeEcho.end(), bytes);
        given = before != givenBeforeEcho.end();
        if (given) givenBeforeEcho.erase(before);
    }
    if (port == HubRouter::radio && note != HubRouter::Note::RadioNoise && !given) {
        for (std::size_t index = 0; index < devices.size(); ++index) toDevice(devices[index], index, bytes);
    }
    if (port == HubRouter::radio && note != HubRouter::Note::RadioNoise && note != HubRouter::Note::Echo) {
        onWire(bytes);
    }
    switch (note) {
    case HubRouter::Note::Dropped:
        warn(port, note, who + " has " + std::to_string(32) + " frames waiting for the radio: its next ones are dropped");
        break;
    case HubRouter::Note::Stray:
    case HubRouter::Note::HalfFrame:
        warn(port, note, who + " wrote bytes that are no whole frame: they go nowhere");
        break;
    case HubRouter::Note::RadioNoise:
        warn(port, note, "the radio's port gave bytes that are no whole frame: they go nowhere");
        break;
    case HubRouter::Note::Late:
        warn(port, note, "an answer came after its wait had ended: it goes to nobody (--answer-wait)");
        break;
    default: break;
    }
}

void Hub::warn(int port, HubRouter::Note note, const std::string& text) {
    double& last = lastWarnings[port == HubRouter::radio ? lastWarnings.size() - 1 : static_cast<std::size_t>(port)]
                               [static_cast<std::size_t>(note)];
    const double now = monotonicSeconds();
    if (last > 0 && now - last < warnEvery) return;
    last = now;
    std::cerr << program << ": " << text << std::endl;
}

void Hub::summary() const {
    for (std::size_t index = 0; index < links.size() + devices.size(); ++index) {
        const HubRouter::Counts& counts = router.counts(index);
        std::cerr << nameOf(static_cast<int>(index)) << ": " << plural(counts.requests, "request", "requests") << ", "
                  << plural(counts.answers, "answer", "answers") << " (" << counts.ng << " NG), "
                  << counts.noAnswer << " without answer";
        if (counts.dropped > 0) std::cerr << ", " << counts.dropped << " dropped";
        if (counts.strayBytes > 0) std::cerr << ", " << plural(counts.strayBytes, "stray byte", "stray bytes");
        if (counts.waits.count() > 0) {
            std::cerr << "; waited for the radio " << milliseconds(counts.waits.median()) << " median, "
                      << milliseconds(counts.waits.worst()) << " worst";
        }
        std::cerr << std::endl;
    }
}
