#pragma once

#include "BrokerUrl.h"
#include "MqttLink.h"
#include "StationLink.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

// The connection to the broker, through libmosquitto's C API driven from the decoder's own
// wait loop: its socket is watched with the input, read and written when ready, and its
// keep-alive kept once a second. A broker that cannot be reached is said once and tried
// again, sooner after a connection that had lasted; a login that is refused, a certificate
// that does not verify or a second publisher of the station started before this one end it.
//
// Only one call of libmosquitto can wait: mosquitto_connect_async, for the name lookup (its
// TCP connect and TLS handshake go on without waiting). So each attempt runs on a short
// thread of its own while the loop leaves the client alone, and the loop takes the client
// back when the thread says it is done. Decoding never waits for the broker.
//
// It owns the station's status topic: online (retained, QoS 1) on every connect, the will
// offline, and offline at a clean end.
class MqttConnection {
public:
    // Told as the connection comes and as messages arrive, outside libmosquitto's calls
    // only where it matters (connected).
    struct Owner {
        virtual ~Owner() = default;
        // Online again: the broker may have forgotten every retained message.
        virtual void connected(double now) = 0;
        virtual void message(const std::string& topic, std::string_view payload) = 0;
    };

    // Throws StationError for settings that cannot work.
    MqttConnection(const MqttSettings& settings, const std::string& statusTopic, Owner& owner);
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    const BrokerUrl& broker() const { return url; }
    bool online() const { return state == State::Online; }
    unsigned long long connects() const { return connections; }

    void waits(std::vector<Wait>& list);
    void serve(double now, const std::vector<Wait>& ready);
    // Negative: the wait has no time of its own (a lookup wakes it through its pipe).
    double nextDeadline() const;

    // A message of QoS 0 while online; false when it was not taken.
    bool publish(const std::string& topic, std::string_view payload, bool retain);
    void subscribe(const std::string& topic);
    // Bytes that libmosquitto holds for a socket that is slow to take them, about.
    std::size_t backlog() const { return queued; }

    // The end: a connection on its way is waited for, so that a short input still leaves its
    // states on the broker; then sayLast (the last figures), what is queued, offline and a
    // clean disconnect, all by until (steady seconds) at most.
    void finish(double until, const std::function<void()>& sayLast);

    // Why the program cannot go on (a refused login), or empty.
    const std::string& fatal() const { return fatalReason; }

private:
    enum class State {
        LookingUp,   // a thread is in mosquitto_connect_async: the loop leaves the client alone
        Connecting,  // the socket is there, the CONNACK not yet
        Online,
        Away,        // waiting to try again
        Fatal,       // refused: the program ends
        Ended,
    };
    struct Attempt;

    void configure();
    void attempt();
    void attempted(double now);
    void check(int result, double now);
    void failed(int result, int error, double now);
    void connectFailed(double now);
    void gone(double now);
    void fail(const std::string& reason);
    void lost(double now, const std::string& why, bool closed = false);
    void sayHeldLoss();
    void connack(int code);
    void disconnected(int reason);
    void received(const mosquitto_message& message, const mosquitto_property* properties);
    void becomeOnline(double now);
    void runUntil(double until, const std::function<bool()>& finished);

    MqttSettings settings;
    BrokerUrl url;
    std::string statusTopic;
    Owner& owner;
    std::string publisher;         // this run's name in the status messages' property
    mosquitto_property* said = nullptr;  // that property, for online and offline
    mosquitto* client = nullptr;
    std::shared_ptr<Attempt> outcome;
    std::unique_ptr<std::thread> connecting;
    State state = State::Away;
    int socket = -1;
    bool connectedNow = false, outageSaid = false, offlineDelivered = false;
    int offlineMid = -1;
    int disconnectReason = 0;   // the last that libmosquitto told, for why the connection went
    // A connection that the broker closed, said only once the next one shows why: another
    // program under this station's name (its will is then retained) or the broker's own.
    std::string heldLoss;
    double heldUntil = -1;      // connected again: the status comes by then, or the loss is said
    bool takeoverSaid = false;
    double connectBy = 0, onlineSince = 0, retryAt = 0, nextMisc = 0;
    double retryIn;
    std::size_t queued = 0;
    unsigned long long connections = 0;
    std::string lastError, fatalReason;
};
