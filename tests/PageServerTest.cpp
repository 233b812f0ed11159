// vestrel-decode --serve as its clients meet it, on loopback: tabs that stream, tabs that stop
// reading, connections that say nothing, pages of other sites that point their names here, and
// Ctrl+C.

#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::string decoder = VESTREL_DECODE;

// A connection to the server, as raw as a browser's socket.
class Client {
public:
    explicit Client(int port) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const std::string& text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }
    // Reads until what came holds text; false when within runs out or the server closes first.
    bool receive(const std::string& text, std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        while (received.find(text) == std::string::npos) {
            if (!readSome(end)) return false;
        }
        return true;
    }
    // Reads until the server closes the connection; false when within runs out first.
    bool closedWithin(std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        while (readSome(end)) {
        }
        return ended;
    }
    // The status of the response, once its head came within the time; 0 if it did not.
    int status(std::chrono::milliseconds within = 10s) {
        if (!receive("\r\n\r\n", within) || received.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
        return std::stoi(received.substr(9, 3));
    }
    int localPort() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

    const int fd;
    bool connected = false;
    bool ended = false;
    std::string received;

private:
    bool readSome(Clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        if (ended || left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[65536];
        const ssize_t size = recv(fd, buffer, sizeof buffer, 0);
        if (size <= 0) {
            ended = true;
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(size));
        return true;
    }
};

std::string request(const std::string& path, const std::string& host) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// The decoder serving the page of a short listing; once the listing is decoded the bus is
// quiet, and the server serves on.
class Served {
public:
    explicit Served(const std::string& address)
        : process({"--serve", address, writeFile("quiet-bus.txt", "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 60 28 14 00 FD \n")},
                  terminal, options()) {
        const bool started = process.waitForOutput("serving the page until Ctrl+C", 30s);
        const std::string output = process.output();
        const std::size_t url = output.find("http://");
        const std::size_t slash = output.find('/', url + 7);
        if (!started || url == std::string::npos || slash == std::string::npos) {
            ADD_FAILURE() << "the server did not start: " << output << process.errors();
            return;
        }
        port = std::stoi(output.substr(output.rfind(':', slash) + 1));
    }
    std::string loopback() const { return "127.0.0.1:" + std::to_string(port); }

    PseudoTerminal terminal;
    MonitorProcess process;
    int port = 0;

private:
    static MonitorProcess::Options options() {
        MonitorProcess::Options options;
        options.program = decoder;
        return options;
    }
};

// Whether the server still holds its end of the connection from clientPort: a socket the
// program has closed is left to the kernel (inode 0 in /proc/net/tcp) until it goes.
bool serverHolds(int serverPort, int clientPort) {
    char local[8], remote[8];
    std::snprintf(local, sizeof local, ":%04X", serverPort);
    std::snprintf(remote, sizeof remote, ":%04X", clientPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto endsWith = [](const std::string& text, const char* end) {
            return text.size() >= 5 && text.compare(text.size() - 5, 5, end) == 0;
        };
        if (endsWith(localAddress, local) && endsWith(remoteAddress, remote)) return inode != "0";
    }
    return false;
}

// However many tabs stream, the page is served; the tab over the limit is told why, and gets
// its stream once a place is free.
TEST(PageServer, ServesThePageBesideAFullHouseOfStreamsAndRefusesTheOneOverIt) {
    Served server("0");
    ASSERT_NE(server.port, 0);
    std::vector<std::unique_ptr<Client>> streams;
    for (int i = 0; i < 40; ++i) {
        streams.push_back(std::make_unique<Client>(server.port));
        streams.back()->send(request("/events", server.loopback()));
    }
    std::vector<Client*> streaming, refused;
    for (const auto& stream : streams) {
        const int status = stream->status();
        ASSERT_TRUE(status == 200 || status == 503) << status << " " << stream->received;
        (status == 200 ? streaming : refused).push_back(stream.get());
    }
    EXPECT_EQ(streaming.size(), 32u);
    ASSERT_EQ(refused.size(), 8u);
    for (Client* stream : refused) {
        EXPECT_TRUE(stream->receive("all are open: close one, and this one joins\n", 5s)) << stream->received;
        EXPECT_NE(stream->received.find("\r\nRetry-After: 10\r\n"), std::string::npos) << stream->received;
    }

    const auto asked = Clock::now();
    Client page(server.port);
    page.send(request("/", server.loopback()));
    EXPECT_EQ(page.status(), 200) << "the page, with every stream taken";
    EXPECT_TRUE(page.receive("</html>", 10s));
    EXPECT_LT(secondsSince(asked), 5.0);

    // A tab that closes gives its place back, noticed at the stream's next write.
    ::shutdown(streaming.front()->fd, SHUT_RDWR);
    int status = 0;
    for (const auto end = Clock::now() + 30s; status != 200 && Clock::now() < end; std::this_thread::sleep_for(200ms)) {
        Client late(server.port);
        late.send(request("/events", server.loopback()));
        status = late.status();
    }
    EXPECT_EQ(status, 200) << "a place freed by a closed tab";
}

// A tab that stops reading is let go even when the bus says nothing, while one that reads
// stays.
TEST(PageServer, DropsAStreamNobodyReadsOnAQuietBusAndKeepsOneThatIsRead) {
    Served server("0");
    ASSERT_NE(server.port, 0);
    Client stalled(server.port);
    stalled.send(request("/events", server.loopback()));
    Client reading(server.port);
    reading.send(request("/events", server.loopback()));
    ASSERT_EQ(reading.status(), 200);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done && !reading.ended) {
            reading.receive("never sent", 200ms);
            if (reading.received.size() > (1 << 20)) reading.received.clear();
        }
    });
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(serverHolds(server.port, stalled.localPort())) << "the stream is open to begin with";
    const auto started = Clock::now();
    while (serverHolds(server.port, stalled.localPort()) && Clock::now() - started < 120s) {
        std::this_thread::sleep_for(250ms);
    }
    const double held = secondsSince(started);
    EXPECT_FALSE(serverHolds(server.port, stalled.localPort())) << "still held after 120 s";
    std::this_thread::sleep_for(3s);
    done = true;
    reader.join();
    EXPECT_FALSE(reading.ended) << "the tab that reads keeps its stream";
    EXPECT_TRUE(serverHolds(server.port, reading.localPort()));
    std::printf("the unread stream was dropped after %.1f s\n", held);
}

// Connections that never send a request take no page's place, and are closed soon.
TEST(PageServer, ConnectionsThatSayNothingNeitherHoldUpThePageNorStay) {
    Served server("0");
    ASSERT_NE(server.port, 0);
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 100; ++i) {
        silent.push_back(std::make_unique<Client>(server.port));
        ASSERT_TRUE(silent.back()->connected);
    }
    const auto asked = Clock::now();
    Client page(server.port);
    page.send(request("/", server.loopback()));
    EXPECT_EQ(page.status(), 200);
    EXPECT_TRUE(page.receive("</html>", 10s));
    const double answered = secondsSince(asked);
    EXPECT_LT(answered, 5.0) << "the page waited behind connections that say nothing";
    std::size_t closed = 0;
    const auto end = Clock::now() + 30s;
    for (const auto& connection : silent) {
        closed += connection->closedWithin(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    }
    EXPECT_EQ(closed, silent.size()) << "closed by the server";
    std::printf("the page came in %.3f s\n", answered);
}

// A page of another site that points its own name at this machine sends that name as Host:
// it gets neither the page nor the events.
TEST(PageServer, AnswersOnlyToTheNamesItIsServedAt) {
    Served loopback("0");
    Served everywhere("0.0.0.0:0");
    ASSERT_NE(loopback.port, 0);
    ASSERT_NE(everywhere.port, 0);
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    struct Case {
        const Served* server;
        std::string host;  // "-": no Host header at all
        int status;
    };
    const std::string p = ":" + std::to_string(loopback.port);
    const std::string q = ":" + std::to_string(everywhere.port);
    for (const Case& c : {Case{&loopback, "127.0.0.1" + p, 200}, Case{&loopback, "localhost" + p, 200},
                          Case{&loopback, "localhost", 200}, Case{&loopback, "LocalHost" + p, 200},
                          Case{&loopback, "[::1]" + p, 200}, Case{&loopback, "localhost:9999", 200},
                          Case{&loopback, "evil.example", 403}, Case{&loopback, "evil.example" + p, 403},
                          Case{&loopback, "localhost.evil.example" + p, 403}, Case{&loopback, "127.0.0.1.nip.io" + p, 403},
                          Case{&loopback, "192.168.1.7" + p, 403}, Case{&loopback, "localhost:x", 403},
                          Case{&loopback, "", 403}, Case{&loopback, "-", 403},
                          Case{&everywhere, "127.0.0.1" + q, 200}, Case{&everywhere, "192.168.1.7" + q, 200},
                          Case{&everywhere, "[fe80::1]" + q, 200}, Case{&everywhere, name + q, 200},
                          Case{&everywhere, "0.0.0.0" + q, 200}, Case{&everywhere, "evil.example" + q, 403},
                          Case{&everywhere, "192.168.1.7.evil.example" + q, 403}, Case{&everywhere, "[evil.example]" + q, 403}}) {
        for (const char* path : {"/", "/events"}) {
            Client client(c.server->port);
            client.send(c.host == "-" ? std::string("GET ") + path + " HTTP/1.1\r\n\r\n" : request(path, c.host));
            EXPECT_EQ(client.status(), c.status) << "Host: " << c.host << " " << path << "\n" << client.received;
            if (c.status == 403) {
                EXPECT_TRUE(client.receive("not to the name asked for\n", 5s)) << client.received;
                EXPECT_EQ(client.received.find("data:"), std::string::npos);
            }
        }
    }
}

bool refused(int port) {
    Client client(port);
    return !client.connected;
}

// Ctrl+C at a pipeline ends its input and stops the decoder at once, in either order, and as
// soon as the address is out: the server must not wait on for a signal that has come already.
TEST(PageServer, EndsOnCtrlCHoweverCloseTheEndOfItsInput) {
    MonitorProcess::Options shell;
    shell.program = "/bin/sh";
    for (int run = 0; run < 20; ++run) {
        PseudoTerminal terminal;
        MonitorProcess pipeline({"-c", "sleep 100 | exec " + quoted(decoder) + " --serve 0"}, terminal, shell);
        ASSERT_TRUE(pipeline.waitForOutput("/\n", 30s)) << pipeline.output() << pipeline.errors();
        const std::string output = pipeline.output();
        const int port = std::stoi(output.substr(output.rfind(':') + 1));
        terminal.send("\x03");
        const auto end = Clock::now() + 10s;
        while (!refused(port) && Clock::now() < end) std::this_thread::sleep_for(50ms);
        const bool stopped = refused(port);
        kill(-pipeline.pid(), SIGKILL);  // the job's group: the decoder too, when it did not stop
        ASSERT_TRUE(stopped) << "still serving after Ctrl+C, run " << run << ": " << output;
    }
}

}  // namespace
