#pragma once

#include "MonitorProcess.h"
#include "PseudoTerminal.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

// Debian's MQTT broker, started by a test on a free loopback port: no persistence, so that a
// restart forgets everything as a real one configured so would. Its files are in a folder
// of its own that the mosquitto user can read (a broker started as root reads them as that
// user).
class Mosquitto {
public:
    struct Options {
        // Logins: a password file with this user and password instead of anonymous clients
        // (and the user observer, for the test's own clients).
        std::string user, password;
        // TLS: the listener takes these (PEM files); without them it is plain MQTT.
        std::string certFile, keyFile;
    };

    // Where the broker program is; empty when it is not installed.
    static std::string program();

    // Picks the port; the broker starts with start().
    explicit Mosquitto(Options options);
    Mosquitto() : Mosquitto(Options{}) {}
    ~Mosquitto();
    Mosquitto(const Mosquitto&) = delete;
    Mosquitto& operator=(const Mosquitto&) = delete;

    int port() const { return listenPort; }
    const std::string& folder() const { return files; }
    // Starts it on its port and waits until it takes connections; false if it does not.
    bool start();
    void stop();
    // SIGSTOP: connected clients stay connected, and nothing they send is read.
    void pause(bool paused);
    std::string log();

    // What the broker holds retained under the topic filter: topic to payload. The
    // subscriber waits up to a second for them (plain MQTT only).
    std::map<std::string, std::string> retained(const std::string& filter) const;
    // Publishes with mosquitto_pub: an empty retained message when payload is empty and
    // retain is set, which deletes what was retained.
    bool publish(const std::string& topic, const std::string& payload, bool retain) const;
    // mosquitto_sub's and mosquitto_pub's options for it (plain MQTT).
    std::string clientOptions() const;

private:
    Options settings;
    int listenPort = 0;
    std::string files;
    std::string lastLog;  // of the runs before this one
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> broker;
};

// A subscriber that keeps what arrives (topic and payload, one line each), for a test that
// needs to see messages as they come rather than what is retained.
class Subscriber {
public:
    // Only new messages: what was retained before it subscribed is not shown.
    Subscriber(const Mosquitto& broker, const std::string& filter);
    // Waits until a line holds text; false on time-out.
    bool waitFor(const std::string& text, std::chrono::milliseconds within);
    std::string lines() { return process->output(); }

private:
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> process;
};
