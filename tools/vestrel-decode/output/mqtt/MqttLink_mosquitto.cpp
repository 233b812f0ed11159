#include "MqttLink.h"

#include "Text.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The radios' state, the events and the bus's figures on an MQTT broker, through libmosquitto's
// C API driven from the decoder's own wait loop: its socket is watched with the input, read and
// written when ready, and its keep-alive kept once a second.
//
// Only one call of libmosquitto can wait: mosquitto_connect_async, for the name lookup (its
// TCP connect and TLS handshake go on without waiting). So each connection attempt runs on a
// short thread of its own while the loop leaves the client alone, and the loop takes the
// client back when the thread says it is done. Decoding never waits for the broker.
//
// libmosquitto makes two system calls of every message it sends (one to wake a thread of
// its own that this program does not run), and on the loopback address each write carries
// the broker's side of TCP too: at 1,200 events a second that took twice the CPU of --json
// (bench/RESULTS.md). So on a plain connection the messages of QoS 0 are ours to write, all
// of a pass in one write (see Batch); libmosquitto still connects, logs in, keeps the
// connection alive and sends what needs an answer (status, with QoS 1). Over TLS libmosquitto
// sends everything.
//
// The client id is vestrel-<station>, the same for every run of a station: a publisher that
// restarts after a crash takes its old session over, so that the broker sends the old one's
// will (offline) before the new one says online, not a keep-alive later.

namespace {

constexpr double firstRetry = 1;        // seconds after a failed attempt; doubled to lastRetry
constexpr double lastRetry = 30;
constexpr double stableAfter = 10;      // a connection that lasted this long starts retries afresh
constexpr double connectWithin = 15;    // seconds for the TCP connect, TLS and CONNACK
constexpr double statsEvery = 10;
constexpr double miscEvery = 1;         // libmosquitto's keep-alive work
constexpr double finishWithin = 2;      // seconds for the goodbye at the end
constexpr std::size_t queueLimit = 256 * 1024;  // bytes libmosquitto may hold for a slow socket
constexpr double writeAgainAfter = 0.02;  // seconds: a batch that a full socket did not take
constexpr double gatherFor = 0.005;        // seconds a batch gathers before it is written
constexpr std::size_t gatherAtMost = 16 * 1024;  // bytes: then it goes at once
constexpr int statusQos = 1;

struct Broker {
    bool tls = false;
    std::string user, host;
    int port = 0;
    std::string shown;  // as messages name it: never with a password
};

[[noreturn]] void badUrl(const std::string& why) {
    throw StationError("--mqtt wants mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]: " + why);
}

Broker parseUrl(const std::string& url) {
    Broker broker;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        broker.tls = true;
        rest = url.substr(8);
    } else {
        badUrl("it begins with neither");  // the URL is not repeated: it may hold a password
    }
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        broker.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (broker.user.find(':') != std::string::npos) {
            throw StationError("--mqtt: no password in the URL, where every process list shows it; give it in "
                               "VESTREL_MQTT_PASSWORD or --mqtt-password-file");
        }
        if (broker.user.empty()) badUrl("the user name before @ is empty");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('/') != std::string::npos) badUrl("nothing but :PORT may follow the host");
    std::string port;
    bool bracketed = false;
    if (!rest.empty() && rest[0] == '[') {  // [::1]:1883
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) badUrl("the [ of an IPv6 address is not closed");
        broker.host = rest.substr(1, close - 1);
        bracketed = true;
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') badUrl("something other than :PORT follows the address");
            port = after.substr(1);
            if (port.empty()) badUrl("the port after : is missing");
        }
    } else {
        const std::size_t colon = rest.find(':');
        broker.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) badUrl("the port after : is missing");
            if (port.find(':') != std::string::npos) badUrl("an IPv6 address goes in brackets: [::1]");
        }
    }
    if (broker.host.empty()) badUrl("the host is missing");
    broker.port = broker.tls ? 8883 : 1883;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
            badUrl("the port '" + port + "' is not a number");
        }
        broker.port = std::stoi(port);
        if (broker.port < 1 || broker.port > 65535) badUrl("the port " + port + " is not from 1 to 65535");
    }
    broker.shown = std::string(broker.tls ? "mqtts://" : "mqtt://") + (broker.user.empty() ? "" : broker.user + "@") +
                   (bracketed ? "[" + broker.host + "]" : broker.host) + ":" + std::to_string(broker.port);
    return broker;
}

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    civ::escapeText(text, civ::Escape::Json, [&](std::string_view piece) { out += piece; });
    out += '"';
}

std::string hex(std::uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

// Why a call of libmosquitto failed, in words; error is errno as the call left it.
std::string reasonOf(int result, int error) {
    if (result == MOSQ_ERR_ERRNO) return std::strerror(error);
    if (result == MOSQ_ERR_EAI) return gai_strerror(error);
    std::string text = mosquitto_strerror(result);  // "The connection was lost."
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// The broker's name for this station's client, after libmosquitto's own set-up (once for the
// program).
std::string clientId(const std::string& station) {
    static const bool initialised = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;
    if (!initialised) throw StationError("cannot set up libmosquitto");
    return "vestrel-" + station;
}

// The client, owned: destroyed with this object unless a connection attempt that did not end
// still holds it (then the process's end takes it).
class Client {
public:
    explicit Client(const std::string& id, void* owner) : handle(mosquitto_new(id.c_str(), true, owner)) {
        if (!handle) throw StationError(std::string("cannot make an MQTT client: ") + std::strerror(errno));
    }
    ~Client() {
        if (handle) mosquitto_destroy(handle);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    mosquitto* get() const { return handle; }
    void abandon() { handle = nullptr; }

private:
    mosquitto* handle;
};

// One connection attempt: mosquitto_connect_async on a thread of its own. The thread shares
// this with the link, so that it outlives a link that stops waiting for it.
struct Attempt {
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

// Messages of QoS 0 for a plain connection, many in one write. They go onto the connection
// that libmosquitto made and keeps, only ever between whole packets of its own: nothing of
// these is written while libmosquitto has something under way, and libmosquitto is not let
// write while these are partly out.
class Batch {
public:
    // A PUBLISH packet of MQTT 3.1.1 with QoS 0: no packet identifier.
    void add(const std::string& topic, std::string_view payload, bool retain) {
        bytes += static_cast<char>(0x30 | (retain ? 0x01 : 0x00));
        for (std::size_t left = 2 + topic.size() + payload.size();;) {  // the remaining length, 7 bits a byte
            const auto digit = static_cast<unsigned char>(left % 128);
            left /= 128;
            bytes += static_cast<char>(left > 0 ? digit | 0x80 : digit);
            if (left == 0) break;
        }
        bytes += static_cast<char>(topic.size() >> 8);
        bytes += static_cast<char>(topic.size() & 0xFF);
        bytes += topic;
        bytes.append(payload.data(), payload.size());
    }
    std::size_t waiting() const { return bytes.size() - sent; }
    bool partlyOut() const { return sent > 0; }
    enum class Written { All, Part, Failed };  // Failed: errno says why
    // As much as the socket takes.
    Written write(int socket) {
        if (waiting() == 0) return Written::All;
        const ssize_t written = ::send(socket, bytes.data() + sent, waiting(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Written::Part : Written::Failed;
        sent += static_cast<std::size_t>(written);
        if (sent < bytes.size()) return Written::Part;
        clear();
        return Written::All;
    }
    void clear() {
        bytes.clear();
        sent = 0;
        if (bytes.capacity() > 2 * queueLimit) bytes.shrink_to_fit();
    }

private:
    std::string bytes;
    std::size_t sent = 0;
};

class MqttLink : public StationLink {
public:
    MqttLink(const MqttSettings& settings, const civ::AddressNames& names)
        : settings(settings), names(names), broker(parseUrl(settings.url)), base("vestrel/" + settings.station + "/"),
          statusTopic(base + "status"), eventsTopic(base + "events"), statsTopic(base + "stats"),
          client(clientId(settings.station), this) {
        if (settings.homeAssistantPrefix) {
            haPrefix = *settings.homeAssistantPrefix;
            haStatusTopic = haPrefix + "/status";
            if (haPrefix.empty() || haPrefix.back() == '/' || mosquitto_pub_topic_check(haStatusTopic.c_str()) != MOSQ_ERR_SUCCESS ||
                mosquitto_validate_utf8(haPrefix.c_str(), static_cast<int>(haPrefix.size())) != MOSQ_ERR_SUCCESS) {
                throw StationError("--homeassistant wants a topic prefix such as homeassistant (UTF-8, without # or +), "
                                   "not '" + haPrefix + "'");
            }
            nodeId = "vestrel_" + settings.station;
            std::replace(nodeId.begin(), nodeId.end(), '.', '_');  // discovery's ids: letters, digits, _ and -
        }
        configure();
        // A broker that closes the connection must not end the program with SIGPIPE as
        // libmosquitto writes to its socket: the write fails and the link tries again.
        // (libmosquitto ignores SIGPIPE itself once it connects; so it is from the start.)
        std::signal(SIGPIPE, SIG_IGN);
        started = steadySeconds();
        attempt();
    }

    ~MqttLink() override {
        if (connecting && connecting->joinable()) {
            if (outcome->done.load()) {
                connecting->join();
            } else {  // still in a name lookup: the thread keeps the client
                connecting->detach();
                client.abandon();
            }
        }
    }

    void event(std::string_view json) override {
        if (state != State::Online || backlog() > queueLimit) {
            ++dropped;
            return;
        }
        publish(eventsTopic, json, false);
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
        if (state == State::Online && backlog() <= queueLimit) publishRadio(*known);
    }

    void waits(std::vector<Wait>& list) override {
        if (state == State::LookingUp) list.push_back(Wait{outcome->wake[0], Wait::readable, 0});
        if (state == State::Connecting || state == State::Online) {
            socket = mosquitto_socket(client.get());
            if (socket >= 0) {
                // Room for a batch is not waited for: as a full socket's room comes a little at a
                // time, that would wake the loop for every little; the batch is tried again at
                // the next pass instead (see nextDeadline).
                const bool writing = mosquitto_want_write(client.get());
                list.push_back(Wait{socket, Wait::readable | (writing ? Wait::writable : 0u), 0});
            }
        }
    }

    void serve(double now, const std::vector<Wait>& ready, const Summary& summary) override {
        if (state == State::LookingUp && outcome->done.load(std::memory_order_acquire)) attempted(now);
        if (state == State::Away && now >= retryAt) attempt();
        if (state == State::Connecting || state == State::Online) {
            // What the wait found is for the socket it watched; a connection made since has
            // another, and the old one's number may be anything now (the lookup's pipe).
            const int current = mosquitto_socket(client.get());
            unsigned found = 0;
            for (const Wait& wait : ready) {
                if (wait.fd == socket && socket == current && current >= 0) found |= wait.ready;
            }
            socket = current;
            if (found & Wait::readable) {
                check(mosquitto_loop_read(client.get(), 1), now);
                if (state == State::Connecting) connectFailed(now);
            }
            if (connectedNow) {
                connectedNow = false;
                online(now, summary);
            }
            if (rediscover && state == State::Online) {
                rediscover = false;
                for (Radio& radio : radios) publishDiscovery(radio);
            }
            if ((state == State::Connecting || state == State::Online) && !batch.partlyOut() &&
                mosquitto_want_write(client.get())) {
                check(mosquitto_loop_write(client.get(), 1), now);
            }
            if ((state == State::Connecting || state == State::Online) && now >= nextMisc) {
                nextMisc = now + miscEvery;
                if (!batch.partlyOut()) {  // it may write a PINGREQ
                    check(mosquitto_loop_misc(client.get()), now);
                    if (state != State::Fatal && mosquitto_socket(client.get()) < 0) {
                        lost(now, "no answer to the keep-alive");
                    }
                }
            }
            if (state == State::Connecting && now >= connectBy) {
                lost(now, "no answer within " + std::to_string(static_cast<int>(connectWithin)) + " s");
            }
        }
        if (state == State::Online) {
            if (!mosquitto_want_write(client.get())) queued = 0;
            for (Radio& radio : radios) {
                if (radio.pending && backlog() <= queueLimit) publishRadio(radio);
            }
            if (now >= nextStats) publishStats(now, summary);
            flush(now);  // all that this pass published, in one write
            if (batch.partlyOut() && retryWrite <= now) retryWrite = now + writeAgainAfter;
        }
    }

    double nextDeadline() const override {
        switch (state) {
            case State::Away: return retryAt;
            case State::Connecting: return std::min(nextMisc, connectBy);
            case State::Online: {
                double next = std::min(nextMisc, nextStats);
                // (While libmosquitto writes, its socket's room wakes the loop.)
                if (batch.waiting() > 0 && !mosquitto_want_write(client.get())) {
                    next = std::min(next, batch.partlyOut() ? retryWrite : gatheringSince + gatherFor);
                }
                for (const Radio& radio : radios) {
                    if (radio.pending) next = std::min(next, nextMisc);  // the queue is checked again then
                }
                return next;
            }
            default: return -1;  // a lookup wakes the loop through its pipe
        }
    }

    // offline, the last figures, and a clean disconnect, within finishWithin at most. A
    // connection on its way is given that time too, so that a short input still leaves its
    // states on the broker.
    void finish(const Summary& summary) override {
        const double until = steadySeconds() + finishWithin;
        const auto runUntil = [&](auto&& finished) {
            for (double now = steadySeconds(); !finished() && now < until; now = steadySeconds()) {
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
                serve(steadySeconds(), list, summary);
            }
        };
        gathering = false;
        if (state == State::Away) return;  // the broker has had the will
        runUntil([&] { return state == State::Online || state == State::Away || state == State::Fatal; });
        if (state != State::Online) return;
        publishStats(steadySeconds(), summary);
        runUntil([&] { return batch.waiting() == 0 || state != State::Online; });
        if (state != State::Online) return;
        offlineMid = -1;
        int mid = 0;
        if (mosquitto_publish(client.get(), &mid, statusTopic.c_str(), 7, "offline", statusQos, true) == MOSQ_ERR_SUCCESS) {
            offlineMid = mid;
        }
        runUntil([&] { return offlineDelivered || state != State::Online; });
        if (state != State::Online) return;
        mosquitto_disconnect(client.get());
        mosquitto_loop_write(client.get(), 1);
        state = State::Ended;
    }

    const std::string& fatal() const override { return fatalReason; }

private:
    enum class State {
        LookingUp,   // a thread is in mosquitto_connect_async: the loop leaves the client alone
        Connecting,  // the socket is there, the CONNACK not yet
        Online,
        Away,        // waiting to try again
        Fatal,       // refused: the program ends
        Ended,
    };

    struct Radio {
        civ::RadioState state;
        std::string json;  // its radio event
        bool pending = true;     // to be published once the queue has room
        bool announced = false;  // its discovery published on this connection
        std::string frequency, mode, ptt;  // what the bare topics say on this connection
    };

    void configure() {
        mosquitto* m = client.get();
        mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int code) { static_cast<MqttLink*>(self)->connack(code); });
        mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message* message) {
            static_cast<MqttLink*>(self)->message(*message);
        });
        mosquitto_publish_callback_set(m, [](mosquitto*, void* self, int mid) {
            auto* link = static_cast<MqttLink*>(self);
            if (mid == link->offlineMid) link->offlineDelivered = true;
        });
        mosquitto_log_callback_set(m, [](mosquitto*, void* self, int level, const char* text) {
            if (level & MOSQ_LOG_ERR) static_cast<MqttLink*>(self)->lastError = text;
        });
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);  // a batch leaves at once: it is all there is
        if (mosquitto_will_set(m, statusTopic.c_str(), 7, "offline", statusQos, true) != MOSQ_ERR_SUCCESS) {
            throw StationError("--station " + settings.station + " makes no MQTT topic");
        }
        if (!settings.password.empty() && broker.user.empty()) {
            throw StationError("--mqtt: a password needs a user name: mqtt://USER@HOST");
        }
        if (!broker.user.empty()) {
            mosquitto_username_pw_set(m, broker.user.c_str(), settings.password.empty() ? nullptr : settings.password.c_str());
        }
        if (!broker.tls) {
            if (!settings.caFile.empty() || !settings.certFile.empty() || !settings.keyFile.empty()) {
                throw StationError("--mqtt-cafile, --mqtt-cert and --mqtt-key are for mqtts:// only");
            }
            return;
        }
        if (settings.certFile.empty() != settings.keyFile.empty()) {
            throw StationError("--mqtt-cert and --mqtt-key go together");
        }
        for (const std::string* file : {&settings.caFile, &settings.certFile, &settings.keyFile}) {
            if (!file->empty() && access(file->c_str(), R_OK) != 0) {
                throw StationError("cannot read " + *file + ": " + std::strerror(errno));
            }
        }
        const char* cert = settings.certFile.empty() ? nullptr : settings.certFile.c_str();
        const char* key = settings.keyFile.empty() ? nullptr : settings.keyFile.c_str();
        int result = MOSQ_ERR_SUCCESS;
        if (!settings.caFile.empty()) {
            result = mosquitto_tls_set(m, settings.caFile.c_str(), nullptr, cert, key, nullptr);
        } else {  // the system's certificate authorities
            result = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            if (result == MOSQ_ERR_SUCCESS && cert) result = mosquitto_tls_set(m, nullptr, "/etc/ssl/certs", cert, key, nullptr);
        }
        if (result == MOSQ_ERR_SUCCESS) result = mosquitto_tls_opts_set(m, 1, nullptr, nullptr);  // verify the broker
        if (result != MOSQ_ERR_SUCCESS) throw StationError("cannot set up TLS for " + broker.shown + ": " + mosquitto_strerror(result));
    }

    // A new attempt, on a thread that may wait for the name lookup; no signal is its to take.
    void attempt() {
        outcome = std::make_shared<Attempt>();
        state = State::LookingUp;
        lastError.clear();
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        connecting = std::make_unique<std::thread>(
            [m = client.get(), shared = outcome, host = broker.host, port = broker.port, keepAlive = settings.keepAliveSeconds] {
                shared->result = mosquitto_connect_async(m, host.c_str(), port, keepAlive);
                shared->error = errno;
                shared->done.store(true, std::memory_order_release);
                [[maybe_unused]] const ssize_t written = ::write(shared->wake[1], "", 1);
            });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void attempted(double now) {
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
    void check(int result, double now) {
        if (result == MOSQ_ERR_SUCCESS || state == State::Fatal || state == State::Away) return;
        failed(result, errno, now);
    }

    // A certificate that does not verify ends the program: trying again cannot mend it. Any
    // other failure is the network's or the broker's for now.
    void failed(int result, int error, double now) {
        if (state == State::Connecting && broker.tls &&
            (result == MOSQ_ERR_TLS || lastError.find("OpenSSL") != std::string::npos)) {
            const std::size_t reasonAt = lastError.rfind(':');
            std::string why = reasonAt == std::string::npos ? std::string() : lastError.substr(reasonAt + 1);
            if (why.empty()) why = mosquitto_strerror(result);
            if (why.find("certificate") != std::string::npos || why.find("verify") != std::string::npos) {
                fail("the MQTT broker " + broker.shown + " has a certificate that does not verify against " +
                     (settings.caFile.empty() ? std::string("the system's certificate authorities") : settings.caFile) +
                     ": " + why);
                return;
            }
            lost(now, "TLS: " + why);
            return;
        }
        lost(now, reasonOf(result, error));
    }

    // A TLS handshake on a socket whose connect failed is taken by libmosquitto for one that
    // waits for the network: the socket says it is ready, for ever. A socket that is ready
    // but not connected has failed.
    void connectFailed(double now) {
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

    void fail(const std::string& reason) {
        fatalReason = reason;
        state = State::Fatal;
    }

    // The connection is gone, or never came: said once for each time the broker goes away,
    // and tried again, sooner after a connection that had lasted.
    void lost(double now, const std::string& why) {
        if (state == State::Online && now - onlineSince >= stableAfter) retryIn = firstRetry;
        if (!outageSaid) {
            std::cerr << "vestrel-decode: " << (state == State::Online ? "lost the MQTT broker " : "cannot reach the MQTT broker ")
                      << broker.shown << ": " << why << " (trying again; the events meanwhile are counted, not kept)"
                      << std::endl;
            outageSaid = true;
        }
        state = State::Away;
        batch.clear();  // the socket goes with the next attempt
        retryAt = now + retryIn;
        retryIn = std::min(retryIn * 2, lastRetry);
    }

    // Called by libmosquitto as it reads the CONNACK.
    void connack(int code) {
        if (code == 0) {
            connectedNow = true;  // the rest in serve, outside libmosquitto's call
            return;
        }
        switch (code) {
            case 1:
            case 2:
            case 4:
            case 5:
                fail("the MQTT broker " + broker.shown + " refused the login: " +
                     (code == 4   ? std::string("bad user name or password")
                      : code == 5 ? std::string("not authorised")
                                  : std::string(mosquitto_connack_string(code))));
                break;
            default:  // the server unavailable: for now
                lost(steadySeconds(), mosquitto_connack_string(code));
        }
    }

    // Everything the broker holds for us again: it may have forgotten it all (restarted
    // without persistence).
    void online(double now, const Summary& summary) {
        if (state != State::Connecting) return;
        state = State::Online;
        onlineSince = now;
        ++connects;
        queued = 0;
        batch.clear();
        movedAt = now;
        if (outageSaid) {
            std::cerr << "vestrel-decode: publishing to the MQTT broker " << broker.shown << " again" << std::endl;
            outageSaid = false;
        }
        mosquitto_publish(client.get(), nullptr, statusTopic.c_str(), 6, "online", statusQos, true);
        if (!haStatusTopic.empty()) mosquitto_subscribe(client.get(), nullptr, haStatusTopic.c_str(), 0);
        for (Radio& radio : radios) {
            radio.announced = false;
            radio.frequency.clear();
            radio.mode.clear();
            radio.ptt.clear();
            radio.pending = true;
            publishRadio(radio);
        }
        publishStats(now, summary);
    }

    void message(const mosquitto_message& message) {
        const std::string_view payload(static_cast<const char*>(message.payload), static_cast<std::size_t>(message.payloadlen));
        if (!haStatusTopic.empty() && message.topic == haStatusTopic && payload == "online") rediscover = true;
    }

    // A message of QoS 0: in the batch on a plain connection, else through libmosquitto.
    void publish(const std::string& topic, std::string_view payload, bool retain) {
        if (!broker.tls) {
            if (batch.waiting() == 0) gatheringSince = steadySeconds();
            batch.add(topic, payload, retain);
            return;
        }
        const int result = mosquitto_publish(client.get(), nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                             payload.data(), 0, retain);
        if (result != MOSQ_ERR_SUCCESS && result != MOSQ_ERR_NO_CONN) {
            if (state == State::Online) lost(steadySeconds(), reasonOf(result, errno));
            return;
        }
        // Nothing waits once the socket has taken it all; else count what libmosquitto holds.
        if (mosquitto_want_write(client.get())) {
            queued += topic.size() + payload.size() + 8;
        } else {
            queued = 0;
        }
    }

    // The batch, once libmosquitto has nothing under way. While a batch is partly out,
    // libmosquitto's keep-alive waits (it would write), so a socket that takes nothing for
    // 1.5 keep-alives is a broker gone, as the broker would take us to be.
    void flush(double now) {
        if (state != State::Online || mosquitto_want_write(client.get())) return;
        const std::size_t before = batch.waiting();
        // A few milliseconds' worth in one write: every write wakes the broker (on this
        // machine or not), and the events come a frame at a time.
        if (gathering && !batch.partlyOut() && before > 0 && before < gatherAtMost && now < gatheringSince + gatherFor) {
            return;
        }
        if (before == 0) {
            movedAt = now;
            return;
        }
        if (batch.write(socket) == Batch::Written::Failed) {
            lost(now, std::strerror(errno));
            return;
        }
        if (batch.waiting() < before) movedAt = now;
        if (batch.waiting() > 0 && now - movedAt > 1.5 * settings.keepAliveSeconds) lost(now, "the broker has taken nothing for 1.5 keep-alives");
    }

    // Bytes waiting for a slow socket, about.
    std::size_t backlog() const { return batch.waiting() + queued; }

    void publishRadio(Radio& radio) {
        radio.pending = false;
        if (!radio.announced) publishDiscovery(radio);
        const std::string topic = base + "radio/" + hex(radio.state.address) + "/";
        publish(topic + "state", radio.json, true);
        const civ::RadioState& s = radio.state;
        const auto bare = [&](const char* name, std::string& said, const std::string& value) {
            if (value.empty() || value == said) return;
            said = value;
            publish(topic + name, value, true);
        };
        bare("frequency_hz", radio.frequency, s.frequencyHz ? std::to_string(*s.frequencyHz) : std::string());
        bare("mode", radio.mode, s.mode ? std::string(civ::modeName(*s.mode)) : std::string());
        bare("ptt", radio.ptt, s.ptt ? std::string(*s.ptt ? "true" : "false") : std::string());
    }

    // Home Assistant's discovery: one device per radio, with a sensor for the frequency and
    // the mode and a binary sensor for PTT.
    void publishDiscovery(Radio& radio) {
        radio.announced = true;
        if (haPrefix.empty()) return;
        const std::string address = hex(radio.state.address);
        const std::string id = nodeId + "_" + address;
        const std::string& known = names.of(radio.state.address);
        const std::string model = known.empty() ? "radio " + address : known;
        std::string device = ",\"availability_topic\":";
        appendJsonString(device, statusTopic);
        device += ",\"device\":{\"identifiers\":[";
        appendJsonString(device, id);
        device += "],\"name\":";
        appendJsonString(device, model + " at " + settings.station);
        device += ",\"model\":";
        appendJsonString(device, model);
        device += ",\"manufacturer\":\"Icom\"}}";
        const auto config = [&](const char* component, const char* object, const char* name, const char* stateName,
                                const std::string& extra) {
            std::string json = "{\"name\":";
            appendJsonString(json, name);
            json += ",\"unique_id\":";
            appendJsonString(json, id + "_" + object);
            json += ",\"state_topic\":";
            appendJsonString(json, base + "radio/" + address + "/" + stateName);
            json += extra + device;
            publish(haPrefix + "/" + component + "/" + id + "/" + object + "/config", json, true);
        };
        config("sensor", "frequency", "Frequency", "frequency_hz",
               ",\"device_class\":\"frequency\",\"unit_of_measurement\":\"Hz\",\"state_class\":\"measurement\","
               "\"icon\":\"mdi:sine-wave\"");
        config("sensor", "mode", "Mode", "mode", ",\"icon\":\"mdi:radio\"");
        config("binary_sensor", "ptt", "PTT", "ptt",
               ",\"payload_on\":\"true\",\"payload_off\":\"false\",\"icon\":\"mdi:radio-tower\"");
    }

    // The bus's figures, flat and numeric, as exporters to Prometheus take them.
    void publishStats(double now, const Summary& summary) {
        nextStats = now + statsEvery;
        char text[96];
        std::string json = "{";
        const auto number = [&](const std::string& name, unsigned long long value) {
            json += (json.size() > 1 ? ",\"" : "\"") + name + "\":" + std::to_string(value);
        };
        const auto milliseconds = [&](const std::string& name, double value) {
            std::snprintf(text, sizeof text, "%.1f", value);
            json += ",\"" + name + "\":" + text;
        };
        number("uptime_s", static_cast<unsigned long long>(now - started));
        number("frames", summary.frames);
        number("jams", summary.jams);
        number("noise_bytes", summary.noiseBytes);
        number("events_dropped", dropped);
        number("broker_connects", connects);
        for (int value = 0; value < 256; ++value) {
            const auto address = static_cast<std::uint8_t>(value);
            const Summary::Address& counts = summary.of(address);
            if (counts.sent == 0) continue;
            const std::string suffix = "_" + hex(address);
            number("sent" + suffix, counts.sent);
            if (counts.requests > 0) {
                number("requests" + suffix, counts.requests);
                number("unanswered" + suffix, counts.unanswered);
            }
            if (counts.answers > 0) number("answers" + suffix, counts.answers);
            const Summary::AnswerTimes times = summary.answerTimes(address);
            if (times.count > 0) {
                milliseconds("answer_ms_median" + suffix, times.medianMs);
                milliseconds("answer_ms_worst" + suffix, times.worstMs);
            }
        }
        json += '}';
        publish(statsTopic, json, true);
    }

    MqttSettings settings;
    const civ::AddressNames& names;
    Broker broker;
    std::string base, statusTopic, eventsTopic, statsTopic;
    std::string haPrefix, haStatusTopic, nodeId;
    Client client;
    std::shared_ptr<Attempt> outcome;
    std::unique_ptr<std::thread> connecting;
    State state = State::Away;
    int socket = -1;
    bool connectedNow = false, rediscover = false, outageSaid = false, offlineDelivered = false;
    double retryWrite = 0;  // when a batch that the socket did not take whole is tried again
    double gatheringSince = 0;  // when the batch's first message came
    bool gathering = true;      // false once the input has ended: every batch at once
    double movedAt = 0;     // when the socket last took some of the batch
    int offlineMid = -1;
    double started = 0, connectBy = 0, onlineSince = 0, retryAt = 0, nextMisc = 0, nextStats = 0;
    double retryIn = firstRetry;
    Batch batch;
    std::size_t queued = 0;  // bytes libmosquitto holds, about
    unsigned long long dropped = 0, connects = 0;
    std::vector<Radio> radios;
    std::string lastError, fatalReason;
};

}  // namespace

bool mqttBuiltIn() { return true; }

std::unique_ptr<StationLink> makeMqttLink(const MqttSettings& settings, const civ::AddressNames& names) {
    return std::make_unique<MqttLink>(settings, names);
}
