#include "Connection.h"

#include "Tls.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

// The client id is vestrel-<station>, the same for every run of a station: a publisher that
// restarts after a crash takes its old session over, so that the broker sends the old one's
// will (offline) before the new one says online, not a keep-alive later. Two programs that
// run at once under one station name therefore take the connection from each other, and
// the broker (mosquitto 2.0) only closes the old one's socket. So the connection is MQTT 5
// and each run names itself in a user property of its online and of its will: connected
// again, a run finds the will of the one it displaced retained on the status topic, and the
// one started later stops.

namespace {

constexpr double firstRetry = 1;     // seconds after a failed attempt; doubled to lastRetry
constexpr double lastRetry = 30;
constexpr double stableAfter = 10;   // a connection that lasted this long starts retries afresh
constexpr double connectWithin = 15;  // seconds for the TCP connect, TLS and CONNACK
constexpr double miscEvery = 1;      // libmosquitto's keep-alive work
constexpr double verdictWithin = 0.5;  // seconds for what the status topic retains to come
constexpr int statusQos = 1;
const char* const publisherProperty = "vestrel-publisher";

// Why a call of libmosquitto failed, in words; error is errno as the call left it.
std::string reasonOf(int result, int error) {
    if (result == MOSQ_ERR_ERRNO) return std::strerror(error);
    if (result == MOSQ_ERR_EAI) return gai_strerror(error);
    if (result == MOSQ_ERR_KEEPALIVE) return "keep-alive time-out: the broker has stopped answering";
    std::string text = mosquitto_strerror(result);  // "The connection was lost."
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// This run among all that may publish the station: its start on the wall clock, to the
// microsecond, then its process; as text that sorts as the starts do.
std::string publisherName() {
    const auto started = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    char text[48];
    std::snprintf(text, sizeof text, "%020lld-%d", static_cast<long long>(started), static_cast<int>(getpid()));
    return text;
}

double steadyNow() { return steadySeconds(); }

}  // namespace

// One connection attempt: mosquitto_connect_async on a thread of its own. The thread shares
// this with the connection, so that it outlives one that stops waiting for it.
struct MqttConnection::Attempt {
    int wake[2] = {-1, -1};  // the thread writes a byte when it is done
    std::atomic<bool> done{false};
    int result = MOSQ_ERR_SUCCESS;
    int error = 0;

    Attempt() {
        if (pipe(wake) != 0) throw StationError(std::string("cannot make a pipe: ") + std::strerror(errno));
        for (const int end : wake) fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    ~Attempt() {
        for (const int end : wake) ::close(end);
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
};

MqttConnection::MqttConnection(const MqttSettings& settings, const std::string& statusTopic, Owner& owner)
    : settings(settings), url(parseBrokerUrl(settings.url)), statusTopic(statusTopic), owner(owner),
      publisher(publisherName()), retryIn(firstRetry) {
    static const bool initialised = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;  // once for the program
    if (!initialised) throw StationError("cannot set up libmosquitto");
    client = mosquitto_new(("vestrel-" + settings.station).c_str(), true, this);
    if (!client) throw StationError(std::string("cannot make an MQTT client: ") + std::strerror(errno));
    try {
        configure();
    } catch (...) {
        mosquitto_destroy(client);
        mosquitto_property_free_all(&said);
        throw;
    }
    // A broker that closes the connection must not end the program with SIGPIPE as
    // libmosquitto writes to its socket: the write fails and the link tries again.
    // (libmosquitto ignores SIGPIPE itself once it connects; so it is from the start.)
    std::signal(SIGPIPE, SIG_IGN);
    attempt();
}

MqttConnection::~MqttConnection() {
    if (connecting && connecting->joinable()) {
        if (outcome->done.load()) {
            connecting->join();
        } else {  // still in a name lookup: the thread keeps the client, the process's end takes it
            connecting->detach();
            client = nullptr;
        }
    }
    if (client) mosquitto_destroy(client);
    mosquitto_property_free_all(&said);
}

void MqttConnection::configure() {
    mosquitto* m = client;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(m, [](mosquitto*, void* self, int code, int, const mosquitto_property*) {
        static_cast<MqttConnection*>(self)->connack(code);
    });
    mosquitto_disconnect_v5_callback_set(m, [](mosquitto*, void* self, int reason, const mosquitto_property*) {
        static_cast<MqttConnection*>(self)->disconnected(reason);
    });
    mosquitto_message_v5_callback_set(
        m, [](mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* properties) {
            static_cast<MqttConnection*>(self)->received(*message, properties);
        });
    mosquitto_publish_v5_callback_set(m, [](mosquitto*, void* self, int mid, int, const mosquitto_property*) {
        auto* connection = static_cast<MqttConnection*>(self);
        if (mid == connection->offlineMid) connection->offlineDelivered = true;
    });
    mosquitto_log_callback_set(m, [](mosquitto*, void* self, int level, const char* text) {
        if (level & MOSQ_LOG_ERR) static_cast<MqttConnection*>(self)->lastError = text;
    });
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);  // a state leaves at once: it is all there is
    if (mosquitto_property_add_string_pair(&said, MQTT_PROP_USER_PROPERTY, publisherProperty, publisher.c_str()) !=
        MOSQ_ERR_SUCCESS) {
        throw StationError("cannot set up the MQTT client's properties");
    }
    mosquitto_property* will = nullptr;
    mosquitto_property_copy_all(&will, said);
    if (mosquitto_will_set_v5(m, statusTopic.c_str(), 7, "offline", statusQos, true, will) != MOSQ_ERR_SUCCESS) {
        mosquitto_property_free_all(&will);
        throw StationError("--station " + settings.station + " makes no MQTT topic");
    }
    if (!settings.password.empty() && url.user.empty()) {
        throw StationError("--mqtt: a password needs a user name: mqtt://USER@HOST");
    }
    if (!url.user.empty()) {
        mosquitto_username_pw_set(m, url.user.c_str(), settings.password.empty() ? nullptr : settings.password.c_str());
    }
    configureTls(m, settings, url);
}

void MqttConnection::waits(std::vector<Wait>& list) {
    if (state == State::LookingUp) list.push_back(Wait{outcome->wake[0], Wait::readable, 0});
    if (state == State::Connecting || state == State::Online) {
        socket = mosquitto_socket(client);
        if (socket >= 0) {
            const bool writing = mosquitto_want_write(client);
            list.push_back(Wait{socket, Wait::readable | (writing ? Wait::writable : 0u), 0});
        }
    }
}

void MqttConnection::serve(double now, const std::vector<Wait>& ready) {
    if (state == State::LookingUp && outcome->done.load(std::memory_order_acquire)) attempted(now);
    if (state == State::Away && now >= retryAt) attempt();
    if (state != State::Connecting && state != State::Online) return;
    // What the wait found is for the socket it watched; a connection made since has another,
    // and the old one's number may be anything now (the lookup's pipe).
    const int current = mosquitto_socket(client);
    unsigned found = 0;
    for (const Wait& wait : ready) {
        if (wait.fd == socket && socket == current && current >= 0) found |= wait.ready;
    }
    socket = current;
    const auto up = [&] { return state == State::Connecting || state == State::Online; };
    if (found & Wait::readable) {
        check(mosquitto_loop_read(client, 1), now);
        if (state == State::Connecting) connectFailed(now);
    }
    if (connectedNow) {
        connectedNow = false;
        becomeOnline(now);
    }
    if (up() && mosquitto_want_write(client)) check(mosquitto_loop_write(client, 1), now);
    if (up() && now >= nextMisc) {
        nextMisc = now + miscEvery;
        check(mosquitto_loop_misc(client), now);
    }
    if (up() && mosquitto_socket(client) < 0) gone(now);
    if (state == State::Connecting && now >= connectBy) {
        lost(now, "no answer within " + std::to_string(static_cast<int>(connectWithin)) + " s");
    }
    if (state == State::Online && heldUntil >= 0 && now >= heldUntil) sayHeldLoss();
    if (state == State::Online && !mosquitto_want_write(client)) queued = 0;
}

double MqttConnection::nextDeadline() const {
    switch (state) {
        case State::Away: return retryAt;
        case State::Connecting: return std::min(nextMisc, connectBy);
        case State::Online: return heldUntil >= 0 ? std::min(nextMisc, heldUntil) : nextMisc;
        default: return -1;
    }
}

bool MqttConnection::publish(const std::string& topic, std::string_view payload, bool retain) {
    if (state != State::Online) return false;
    const int result = mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), 0, retain);
    if (result != MOSQ_ERR_SUCCESS) {
        if (result != MOSQ_ERR_NO_CONN) lost(steadyNow(), reasonOf(result, errno));
        return false;
    }
    // Nothing waits once the socket has taken it all; else count what libmosquitto holds.
    if (mosquitto_want_write(client)) {
        queued += topic.size() + payload.size() + 8;
    } else {
        queued = 0;
    }
    return true;
}

void MqttConnection::subscribe(const std::string& topic) {
    if (state == State::Online) mosquitto_subscribe(client, nullptr, topic.c_str(), 0);
}

void MqttConnection::finish(double until, const std::function<void()>& sayLast) {
    if (state == State::Away || state == State::Fatal || state == State::Ended) return;  // the broker has had the will
    runUntil(until, [&] { return state != State::LookingUp && state != State::Connecting; });
    if (state != State::Online) return;
    sayLast();
    runUntil(until, [&] { return !mosquitto_want_write(client) || state != State::Online; });
    if (state != State::Online) return;
    offlineMid = -1;
    int mid = 0;
    if (mosquitto_publish_v5(client, &mid, statusTopic.c_str(), 7, "offline", statusQos, true, said) == MOSQ_ERR_SUCCESS) {
        offlineMid = mid;
    }
    runUntil(until, [&] { return offlineDelivered || state != State::Online; });
    if (state != State::Online) return;
    mosquitto_disconnect(client);
    mosquitto_loop_write(client, 1);
    state = State::Ended;
}

void MqttConnection::runUntil(double until, const std::function<bool()>& finished) {
    for (double now = steadyNow(); !finished() && now < until; now = steadyNow()) {
        std::vector<Wait> list;
        waits(list);
        std::vector<pollfd> polled;
        for (const Wait& wait : list) {
            polled.push_back({wait.fd, static_cast<short>(POLLIN | ((wait.wanted & Wait::writable) ? POLLOUT : 0)), 0});
        }
        const double next = nextDeadline();
        const double wake = std::min(until, next >= 0 ? std::max(next, now) : until);
        ::poll(polled.data(), polled.size(), static_cast<int>((wake - now) * 1000) + 1);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const short revents = polled[i].revents;
            list[i].ready = ((revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) ? Wait::readable : 0u) |
                            ((revents & POLLOUT) ? Wait::writable : 0u);
        }
        serve(steadyNow(), list);
    }
}

// A new attempt, on a thread that may wait for the name lookup; no signal is its to take.
void MqttConnection::attempt() {
    outcome = std::make_shared<Attempt>();
    state = State::LookingUp;
    lastError.clear();
    disconnectReason = 0;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    connecting = std::make_unique<std::thread>(
        [m = client, shared = outcome, host = url.host, port = url.port, keepAlive = settings.keepAliveSeconds] {
            shared->result = mosquitto_connect_async(m, host.c_str(), port, keepAlive);
            shared->error = errno;
            shared->done.store(true, std::memory_order_release);
            [[maybe_unused]] const ssize_t written = ::write(shared->wake[1], "", 1);
        });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void MqttConnection::attempted(double now) {
    connecting->join();
    connecting.reset();
    state = State::Connecting;  // as far as a failure is concerned
    if (outcome->result != MOSQ_ERR_SUCCESS) {
        failed(outcome->result, outcome->error, now);
        return;
    }
    connectBy = now + connectWithin;
    nextMisc = now + miscEvery;
}

// A loop call's result: anything but success has ended the connection.
void MqttConnection::check(int result, double now) {
    if (result == MOSQ_ERR_SUCCESS || state == State::Fatal || state == State::Away) return;
    failed(result, errno, now);
}

// A certificate that does not verify ends the program: trying again cannot mend it. Any
// other failure is the network's or the broker's for now.
void MqttConnection::failed(int result, int error, double now) {
    if (state == State::Connecting && url.tls && (result == MOSQ_ERR_TLS || lastError.find("OpenSSL") != std::string::npos)) {
        const std::size_t reasonAt = lastError.rfind(':');
        std::string why = reasonAt == std::string::npos ? std::string() : lastError.substr(reasonAt + 1);
        if (why.empty()) why = mosquitto_strerror(result);
        if (why.find("certificate") != std::string::npos || why.find("verify") != std::string::npos) {
            fail("the MQTT broker " + url.shown + " has a certificate that does not verify against " +
                 (settings.caFile.empty() ? std::string("the system's certificate authorities") : settings.caFile) +
                 ": " + why);
            return;
        }
        lost(now, "TLS: " + why);
        return;
    }
    if (disconnectReason == MOSQ_ERR_KEEPALIVE) {
        gone(now);
        return;
    }
    lost(now, reasonOf(result, error), result == MOSQ_ERR_CONN_LOST);
}

// A TLS handshake on a socket whose connect failed is taken by libmosquitto for one that
// waits for the network: the socket says it is ready, for ever. A socket that is ready but
// not connected has failed.
void MqttConnection::connectFailed(double now) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0 || errno != ENOTCONN) return;
    int error = 0;
    socklen_t errorSize = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error != 0) {
        lost(now, std::strerror(error));
    } else {
        lost(now, lastError.empty() ? "the connection was refused or closed" : lastError);
    }
}

// libmosquitto closed the socket itself (a keep-alive that ran out, the broker's DISCONNECT):
// why, as it told the disconnect callback.
void MqttConnection::gone(double now) {
    if (state != State::Connecting && state != State::Online) return;
    if (disconnectReason == MOSQ_ERR_KEEPALIVE) {
        lost(now, reasonOf(MOSQ_ERR_KEEPALIVE, 0));
    } else if (disconnectReason >= 128) {
        lost(now, std::string("the broker ended the connection: ") + mosquitto_reason_string(disconnectReason));
    } else {
        const int result = disconnectReason == 0 ? MOSQ_ERR_CONN_LOST : disconnectReason;
        lost(now, reasonOf(result, errno), result == MOSQ_ERR_CONN_LOST);
    }
}

void MqttConnection::fail(const std::string& reason) {
    fatalReason = reason;
    state = State::Fatal;
}

// The connection is gone, or never came: said once for each time the broker goes away, and
// tried again, sooner after a connection that had lasted. A connection that the broker closed
// (closed) is said once the next attempt shows whose doing it was.
void MqttConnection::lost(double now, const std::string& why, bool closed) {
    const bool wasOnline = state == State::Online;
    if (wasOnline && now - onlineSince >= stableAfter) retryIn = firstRetry;
    if (wasOnline && heldUntil >= 0) sayHeldLoss();  // closed again before the status came
    if (wasOnline && closed && !outageSaid) {
        heldLoss = why;
    } else if (!outageSaid) {
        std::cerr << "vestrel-decode: " << (wasOnline || !heldLoss.empty() ? "lost the MQTT broker " : "cannot reach the MQTT broker ")
                  << url.shown << ": " << (heldLoss.empty() ? why : heldLoss)
                  << " (trying again; the events meanwhile are counted, not kept)" << std::endl;
        outageSaid = true;
        heldLoss.clear();
    }
    heldUntil = -1;
    state = State::Away;
    retryAt = now + retryIn;
    retryIn = std::min(retryIn * 2, lastRetry);
}

// The status showed no other program: the broker closed the connection of its own accord.
void MqttConnection::sayHeldLoss() {
    std::cerr << "vestrel-decode: lost the MQTT broker " << url.shown << ": " << heldLoss
              << " (trying again; the events meanwhile are counted, not kept)" << std::endl
              << "vestrel-decode: publishing to the MQTT broker " << url.shown << " again" << std::endl;
    heldLoss.clear();
    heldUntil = -1;
}

// Called by libmosquitto as it reads the CONNACK: MQTT 5's reason codes, or 3.1.1's.
void MqttConnection::connack(int code) {
    if (code == 0) {
        connectedNow = true;  // the rest in serve, outside libmosquitto's call
        return;
    }
    switch (code) {
        case 4:
        case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
            fail("the MQTT broker " + url.shown + " refused the login: bad user name or password");
            break;
        case 5:
        case MQTT_RC_NOT_AUTHORIZED:
            fail("the MQTT broker " + url.shown + " refused the login: not authorised");
            break;
        case 1:
        case 2:
        case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        case MQTT_RC_CLIENTID_NOT_VALID:
        case MQTT_RC_BANNED:
        case MQTT_RC_BAD_AUTHENTICATION_METHOD:
            fail("the MQTT broker " + url.shown + " refused the login: " +
                 (code < 128 ? mosquitto_connack_string(code) : mosquitto_reason_string(code)));
            break;
        default:  // the server unavailable or busy: for now
            lost(steadyNow(), code < 128 ? mosquitto_connack_string(code) : mosquitto_reason_string(code));
    }
}

void MqttConnection::disconnected(int reason) { disconnectReason = reason; }

void MqttConnection::received(const mosquitto_message& message, const mosquitto_property* properties) {
    const std::string_view payload(static_cast<const char*>(message.payload), static_cast<std::size_t>(message.payloadlen));
    if (message.topic != statusTopic) {
        owner.message(message.topic, payload);
        return;
    }
    // The status says which run published it. Retained when this run connects again, it is
    // its own (its will, or online) unless another program has published under the station's
    // name since: one that took the connection over, whose will this connection has just
    // caused. (At the first connect it may be a run before this one.)
    char* name = nullptr;
    char* value = nullptr;
    bool after = false;  // the first call looks at the first property too
    for (const mosquitto_property* property = properties;
         (property = mosquitto_property_read_string_pair(property, MQTT_PROP_USER_PROPERTY, &name, &value, after));
         after = true) {
        const bool ours = name && std::strcmp(name, publisherProperty) == 0;
        const std::string other = ours && value ? value : "";
        std::free(name);
        std::free(value);
        name = value = nullptr;
        if (!ours) continue;
        if (other == publisher || connections < 2) return;
        heldLoss.clear();
        heldUntil = -1;
        if (other < publisher) {
            fail("station " + settings.station + " is already published to the MQTT broker " + url.shown +
                 " by another program, started before this one: this one stops; give each program a name of its "
                 "own with --station");
        } else if (!takeoverSaid) {
            std::cerr << "vestrel-decode: another program publishing as station " << settings.station
                      << " took over this one's connection to the MQTT broker " << url.shown
                      << "; it started later and stops: give each program a name of its own with --station"
                      << std::endl;
            takeoverSaid = true;
        }
        return;
    }
}

// Everything the broker holds for us again: it may have forgotten it all (restarted without
// persistence). The status topic is subscribed before online is said, so that what it
// retains comes first: after a take-over, the will of the run that this one displaced.
void MqttConnection::becomeOnline(double now) {
    if (state != State::Connecting) return;
    state = State::Online;
    onlineSince = now;
    ++connections;
    queued = 0;
    if (outageSaid) {
        std::cerr << "vestrel-decode: publishing to the MQTT broker " << url.shown << " again" << std::endl;
        outageSaid = false;
    }
    if (!heldLoss.empty()) heldUntil = now + verdictWithin;
    mosquitto_subscribe(client, nullptr, statusTopic.c_str(), 0);
    mosquitto_publish_v5(client, nullptr, statusTopic.c_str(), 6, "online", statusQos, true, said);
    owner.connected(now);
}
