#include "Connection.h"
#include "Discovery.h"
#include "MqttLink.h"
#include "Statistics.h"
#include "Topics.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The radios' state, the bus's figures and, with --mqtt-events, every event on an MQTT
// broker. Every message goes through libmosquitto (MqttConnection); this part decides what
// is published and when: each radio's state retained, and one bare value per topic beside it,
// said again on every connect; the figures every 10 s; the events only while the broker takes
// them, counted when not.

namespace {

constexpr double statsEvery = 10;
constexpr double finishWithin = 2;              // seconds for the goodbye at the end
constexpr std::size_t queueLimit = 256 * 1024;  // bytes libmosquitto may hold for a slow socket

class MqttLink : public StationLink, private MqttConnection::Owner {
public:
    MqttLink(const MqttSettings& settings, const civ::AddressNames& names)
        : settings(settings), names(names), base("vestrel/" + settings.station + "/"), eventsTopic(base + "events"),
          statsTopic(base + "stats"), started(steadySeconds()) {
        if (settings.homeAssistantPrefix) {
            discovery.emplace(*settings.homeAssistantPrefix, settings.station, base, base + "status");
        }
        connection = std::make_unique<MqttConnection>(settings, base + "status", static_cast<MqttConnection::Owner&>(*this));
    }

    void event(std::string_view json) override {
        if (!settings.events) return;
        if (!connection->online() || connection->backlog() > queueLimit || !connection->publish(eventsTopic, json, false)) {
            ++dropped;
        }
    }

    void radio(const civ::RadioState& changed, std::string_view json) override {
        auto known = std::find_if(radios.begin(), radios.end(),
                                  [&](const Radio& r) { return r.state.address == changed.address; });
        if (known == radios.end()) {
            radios.push_back(Radio{});
            known = radios.end() - 1;
        }
        known->state = changed;
        known->json.assign(json);
        known->pending = true;
        if (connection->online() && connection->backlog() <= queueLimit) publishRadio(*known);
    }

    void waits(std::vector<Wait>& list) override { connection->waits(list); }

    void serve(double now, const std::vector<Wait>& ready, const Summary& summary) override {
        latest = &summary;
        connection->serve(now, ready);
        if (!connection->online()) return;
        if (rediscover) {
            rediscover = false;
            for (Radio& radio : radios) announce(radio);
        }
        for (Radio& radio : radios) {
            if (radio.pending && connection->backlog() <= queueLimit) publishRadio(radio);
        }
        if (now >= nextStats) publishStats(now);
    }

    double nextDeadline() const override {
        double next = connection->nextDeadline();
        if (connection->online()) next = std::min(next, nextStats);  // pending radios: at the connection's next
        return next;
    }

    // The last figures, then offline and a clean disconnect, within finishWithin at most.
    void finish(const Summary& summary) override {
        latest = &summary;
        connection->finish(steadySeconds() + finishWithin, [&] {
            for (Radio& radio : radios) {
                if (radio.pending) publishRadio(radio);
            }
            publishStats(steadySeconds());
        });
    }

    const std::string& fatal() const override { return connection->fatal(); }

private:
    struct Radio {
        civ::RadioState state;
        std::string json;                  // its radio event
        bool pending = true;               // to be published once the queue has room
        bool announced = false;            // its discovery published on this connection
        std::string frequency, mode, ptt, txFrequency;  // what the bare topics say on this connection
    };

    // Online again: the broker may have forgotten every retained message.
    void connected(double now) override {
        if (discovery) connection->subscribe(discovery->homeAssistantStatus());
        for (Radio& radio : radios) {
            radio.announced = false;
            radio.frequency.clear();
            radio.mode.clear();
            radio.ptt.clear();
            radio.txFrequency.clear();
            radio.pending = true;
            publishRadio(radio);
        }
        publishStats(now);
    }

    void message(const std::string& topic, std::string_view payload) override {
        if (discovery && topic == discovery->homeAssistantStatus() && payload == "online") rediscover = true;
    }

    void publishRadio(Radio& radio) {
        radio.pending = false;
        if (!radio.announced) announce(radio);
        const std::string topic = base + "radio/" + hexAddress(radio.state.address) + "/";
        connection->publish(topic + "state", radio.json, true);
        const civ::RadioState& s = radio.state;
        const auto bare = [&](const char* name, std::string& said, const std::string& value) {
            if (value.empty() || value == said) return;
            said = value;
            connection->publish(topic + name, value, true);
        };
        bare("frequency_hz", radio.frequency, s.frequencyHz ? std::to_string(*s.frequencyHz) : std::string());
        bare("mode", radio.mode, s.mode ? std::string(civ::modeName(*s.mode)) : std::string());
        bare("ptt", radio.ptt, s.ptt ? std::string(*s.ptt ? "true" : "false") : std::string());
        const auto tx = s.transmitFrequencyHz();
        bare("tx_frequency_hz", radio.txFrequency, tx ? std::to_string(*tx) : std::string());
    }

    void announce(Radio& radio) {
        radio.announced = true;
        if (!discovery) return;
        for (const MqttMessage& config : discovery->configs(radio.state.address, names.of(radio.state.address))) {
            connection->publish(config.topic, config.payload, config.retain);
        }
    }

    void publishStats(double now) {
        nextStats = now + statsEvery;
        if (!latest) return;
        connection->publish(statsTopic, statisticsJson(*latest, now - started, dropped, connection->connects()), true);
    }

    MqttSettings settings;
    const civ::AddressNames& names;
    std::string base, eventsTopic, statsTopic;
    std::optional<Discovery> discovery;
    std::unique_ptr<MqttConnection> connection;
    const Summary* latest = nullptr;  // the decoder's counts, as the last serve had them
    bool rediscover = false;
    double started = 0, nextStats = 0;
    unsigned long long dropped = 0;
    std::vector<Radio> radios;
};

}  // namespace

bool mqttBuiltIn() { return true; }

std::unique_ptr<StationLink> makeMqttLink(const MqttSettings& settings, const civ::AddressNames& names) {
    return std::make_unique<MqttLink>(settings, names);
}
