#include "Mosquitto.h"

#include "Files.h"
#include "Loopback.h"
#include "Shell.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

bool accepts(int port) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(client);
    return connected;
}

}  // namespace

std::string Mosquitto::clientOptions() const {
    return "-h 127.0.0.1 -p " + std::to_string(listenPort) + (settings.user.empty() ? "" : " -u observer -P observer");
}

std::string Mosquitto::program() {
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
        if (access(path, X_OK) == 0 && installed("mosquitto_sub") && installed("mosquitto_pub")) return path;
    }
    return {};
}

Mosquitto::Mosquitto(Options options) : settings(std::move(options)), listenPort(freePort()) {
    files = temporaryPath("broker-" + std::to_string(listenPort));
    mkdir(files.c_str(), 0755);
    chmod(files.c_str(), 0755);  // whatever the umask
    std::ofstream config(files + "/mosquitto.conf");
    config << "listener " << listenPort << " 127.0.0.1\npersistence false\n";
    if (settings.user.empty()) {
        config << "allow_anonymous true\n";
    } else {
        const std::string passwords = files + "/passwords";
        shell("mosquitto_passwd -b -c " + ::quoted(passwords) + " " + ::quoted(settings.user) + " " +
              ::quoted(settings.password));
        // The test's own clients log in as another user, whose password is no secret.
        shell("mosquitto_passwd -b " + ::quoted(passwords) + " observer observer");
        chmod(passwords.c_str(), 0644);
        config << "allow_anonymous false\npassword_file " << passwords << "\n";
    }
    if (!settings.certFile.empty()) {
        config << "certfile " << settings.certFile << "\nkeyfile " << settings.keyFile << "\n";
    }
}

Mosquitto::~Mosquitto() {
    stop();
    shell("rm -rf " + ::quoted(files));
}

bool Mosquitto::start() {
    MonitorProcess::Options running;
    running.program = program();
    broker = std::make_unique<MonitorProcess>(std::vector<std::string>{"-c", files + "/mosquitto.conf"}, terminal, running);
    for (int i = 0; i < 500; ++i) {
        if (accepts(listenPort)) return true;
        if (broker->wait(std::chrono::milliseconds(10)) != -1) return false;
    }
    return false;
}

void Mosquitto::stop() {
    if (!broker) return;
    broker->signal(SIGTERM);
    if (broker->wait(std::chrono::seconds(5)) == -1) broker->signal(SIGKILL);
    broker->wait(std::chrono::seconds(5));
    lastLog += broker->errors();
    broker.reset();
}

void Mosquitto::pause(bool paused) {
    if (broker) broker->signal(paused ? SIGSTOP : SIGCONT);
}

std::string Mosquitto::log() { return lastLog + (broker ? broker->errors() : std::string()); }

std::map<std::string, std::string> Mosquitto::retained(const std::string& filter) const {
    const ShellRun run = shell("mosquitto_sub " + clientOptions() + " -t " + ::quoted(filter) +
                               " -v --retained-only -W 1 2>/dev/null");
    std::map<std::string, std::string> messages;
    for (const std::string& line : lines(run.output)) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            messages[line] = "";
        } else {
            messages[line.substr(0, blank)] = line.substr(blank + 1);
        }
    }
    return messages;
}

bool Mosquitto::publish(const std::string& topic, const std::string& payload, bool retain) const {
    const std::string message = payload.empty() ? " -n" : " -m " + ::quoted(payload);
    return shell("mosquitto_pub " + clientOptions() + " -t " + ::quoted(topic) + message + (retain ? " -r" : "") +
                 " 2>/dev/null")
               .status == 0;
}

Subscriber::Subscriber(const Mosquitto& broker, const std::string& filter) {
    // A probe of its own shows when the subscription stands.
    const std::string probe = "vestrel-test/probe/" + std::to_string(getpid());
    MonitorProcess::Options running;
    running.program = "/bin/sh";
    process = std::make_unique<MonitorProcess>(
        std::vector<std::string>{"-c", "exec mosquitto_sub " + broker.clientOptions() + " -v -R -t " + ::quoted(filter) +
                                            " -t " + ::quoted(probe)},
        terminal, running);
    for (int i = 0; i < 50; ++i) {
        broker.publish(probe, "here", false);
        if (process->waitForOutput(probe + " here", std::chrono::milliseconds(100))) return;
    }
}

bool Subscriber::waitFor(const std::string& text, std::chrono::milliseconds within) {
    return process->waitForOutput(text, within);
}
