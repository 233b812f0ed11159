#include "PageServer.h"

#include "EventRing.h"
#include "HtmlPage.h"
#include "JsonWriter.h"
#include "Output.h"
#include "WriterOutput.h"

#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What a late tab can still get, at most: about an hour of a busy bus.
constexpr std::size_t ringEvents = 200000;
constexpr std::size_t ringBytes = 32 << 20;
constexpr std::size_t batchEvents = 512;         // per write to a tab
constexpr auto idleBeat = std::chrono::seconds(1);  // a tab that went away is noticed by then
// Event streams at once; the tab after them is refused (503) until one closes.
constexpr int mostStreams = 32;
// Connections served at once, each on a thread of its own for as long as it is open: the
// streams, and room beside them for the page, whoever asks for it meanwhile.
constexpr std::size_t mostConnections = 128;
// A connection that sends no request, or stops in the middle of one, is closed after this.
constexpr int silentSeconds = 2;
// A tab that does not read fills what the kernels hold for it and is dropped: the socket takes
// no more once this much is waiting unsent (the peer's window closed), and a write that cannot
// go on for the write time-out fails.
constexpr int mostUnsent = 16 << 10;
constexpr int writeSeconds = 2;
// A stream carries at least this much a second, padding with a comment when the bus is
// quiet, so that a tab that stopped reading fills its window (about 128 KiB on a fresh
// connection) within about half a minute even when nothing happens on the bus.
constexpr std::size_t leastBytesPerSecond = 4 << 10;

// The decoder's JSON lines, handed to the ring together once the piece of input that brought
// them has been decoded (a live piece is Vestrel's batch, read at once): the tabs wake once for
// them, not for each, and a piece's events are all told within a moment of each other.
class LiveFeed : public EventWriter {
public:
    explicit LiveFeed(EventRing& ring) : ring(ring) {}

    void frame(const Stamp* stamp, const FrameEvent& event) override {
        json.frame(stamp, event);
        publish();
    }
    void jam(const Stamp* stamp, std::size_t count) override {
        json.jam(stamp, count);
        publish();
    }
    void noise(const Stamp* stamp, const civ::Noise& noise) override {
        json.noise(stamp, noise);
        publish();
    }
    void note(const Stamp* stamp, std::string_view text) override {
        json.note(stamp, text);
        publish();
    }
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why, std::uint64_t requestEvent, std::string_view port) override {
        json.unanswered(stamp, request, meaning, why, requestEvent, port);
        publish();
    }
    void radio(const Stamp* stamp, const civ::RadioState& state) override {
        json.radio(stamp, state);
        publish();
    }
    void summary(const Summary& summary) override {
        json.summary(summary);
        publish();
        pieceTold();
    }
    void pieceTold() override {
        ring.push(std::move(ready));
        ready.clear();
    }

private:
    // The event just written (JSON Lines write one line an event), kept for the ring without
    // its line end.
    void publish() {
        std::string_view line = memory.pending();
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty()) ready.emplace_back(line);
        memory.discard();
    }

    EventRing& ring;
    Output memory{nullptr};
    JsonWriter json{memory};
    std::vector<std::string> ready;  // lines for the ring once their piece is told
};

std::string sessionName() {
    std::random_device random;
    const auto value = (static_cast<unsigned long long>(random()) << 32) ^ random() ^
                       static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count());
    char text[24];
    std::snprintf(text, sizeof text, "%llx", value);
    return text;
}

// The number after "<session>-" in a tab's Last-Event-ID, when it names this run; else 0.
std::uint64_t lastSeen(const std::string& lastEventId, const std::string& session) {
    if (lastEventId.size() <= session.size() + 1 || lastEventId.compare(0, session.size(), session) != 0 ||
        lastEventId[session.size()] != '-') {
        return 0;
    }
    std::uint64_t number = 0;
    for (std::size_t i = session.size() + 1; i < lastEventId.size(); ++i) {
        const char c = lastEventId[i];
        if (c < '0' || c > '9' || number > (UINT64_MAX - 9) / 10) return 0;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

// One tab's place in the ring, and what it was sent in the current second.
struct Tab {
    std::uint64_t next = 0;
    bool greeted = false;
    std::shared_ptr<void> slot;  // its place among the streams, given back with the stream
    std::chrono::steady_clock::time_point secondEnds{};
    std::size_t sentThisSecond = 0;
};

// The places for event streams; a place is held as long as the pointer taken lives.
class StreamSlots {
public:
    explicit StreamSlots(int most) : most(most) {}
    // Null when every place is taken.
    std::shared_ptr<void> take() {
        const std::lock_guard<std::mutex> lock(mutex);
        if (used == most) return nullptr;
        ++used;
        return std::shared_ptr<StreamSlots>(this, [](StreamSlots* slots) {
            const std::lock_guard<std::mutex> lock(slots->mutex);
            --slots->used;
        });
    }

private:
    const int most;
    std::mutex mutex;
    int used = 0;
};

// What the library's TaskQueue::enqueue returns: nothing in older releases, bool in newer.
using Enqueued = decltype(std::declval<httplib::TaskQueue&>().enqueue(std::function<void()>()));

// A thread for every connection, made when one is wanted, up to most at once; past that,
// connections wait for a thread. A fixed pool would have the page wait behind every open
// stream and every connection that says nothing.
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t most) : most(most) {}

    Enqueued enqueue(std::function<void()> job) override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
            if (jobs.size() > idle && threads.size() < most) {
                try {
                    threads.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                    // No thread to be had now: the connection waits for one that finishes.
                }
            }
        }
        ready.notify_one();
        return static_cast<Enqueued>(true);
    }

    void shutdown() override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        ready.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ++idle;
            ready.wait(lock, [this] { return closing || !jobs.empty(); });
            --idle;
            if (jobs.empty()) return;  // closing, and every connection served
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t most;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool closing = false;
};

// The names of this machine, for a server that listens on every address.
std::vector<std::string> machineNames() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
    const std::string host(name);
    std::vector<std::string> names{host};
    const std::string shortName = host.substr(0, host.find('.'));
    if (shortName != host) names.push_back(shortName);
    names.push_back(shortName + ".local");  // as mDNS (Avahi) announces it
    return names;
}

// Signals reach only the thread that waits for them: the server's threads never take them.
class SignalsHeld {
public:
    SignalsHeld() {
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, &before);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    // Sleeps until SIGINT or SIGTERM comes; held, it waits here rather than at its handler.
    void waitForStop() {
        int signal = 0;
        sigwait(&stop, &signal);
    }

private:
    sigset_t stop{}, before{};
};

// The ring is made before the feed that fills it (a base, so that it comes first).
struct RingHolder {
    EventRing ring{ringEvents, ringBytes};
};

// The server, its threads and the ring of events they stream from; the decoder's events
// reach the ring through the feed.
class PageServer : private RingHolder, public WriterOutput<LiveFeed> {
public:
    PageServer(const ServeAddress& served, const civ::AddressNames& names, bool noticesOnStdout)
        : WriterOutput(ring), address(served), notices(noticesOnStdout ? std::cout : std::cerr),
          session(sessionName()), page(livePage(names)), ownNames(isWildcard(address) ? machineNames()
                                                                                       : std::vector<std::string>()) {
        appendNames(namesJson, names);
        route();
        const int port = address.port == 0 ? server.bind_to_any_port(address.host)
                                           : (server.bind_to_port(address.host, address.port) ? address.port : -1);
        if (port < 0) {
            throw OutputError("cannot listen on " + address.host + " port " + std::to_string(address.port) +
                              " (in use, or not an address of this machine)");
        }
        // The library listens with a backlog of 5 (older releases): connections that come faster
        // than it accepts would wait a second for each SYN sent again. Listening again only
        // lengthens the queue.
        listen(listening, SOMAXCONN);

        {
            const SignalsHeld held;  // the server's threads keep them blocked; the decoder takes them
            serving = std::thread([this] {
                server.listen_after_bind();
                listened = true;
            });
            // Until the server runs, stop() would not stop it: a Ctrl+C that came that early
            // would leave the decoder waiting for it for ever.
            while (!server.is_running() && !listened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool bracketed = address.host.find(':') != std::string::npos;
        notices << "vestrel-decode: the picture of the bus is at http://" << (bracketed ? "[" : "") << address.host
                << (bracketed ? "]" : "") << ":" << port << "/" << std::endl;
    }
    ~PageServer() override { stop(); }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    bool timesLive() const override { return true; }
    bool picture() const override { return true; }
    bool linger() override {
        notices << "vestrel-decode: the input has ended; serving the page until Ctrl+C" << std::endl;
        return true;
    }
    void finish(const Summary&) override {
        writer.pieceTold();
        stop();
    }

private:
    void stop() {
        if (!serving.joinable()) return;
        ring.close();
        server.stop();
        serving.join();
    }

    void route();

    ServeAddress address;
    std::ostream& notices;
    const std::string session;
    const std::string page;
    std::string namesJson;
    StreamSlots slots{mostStreams};
    const std::vector<std::string> ownNames;
    httplib::Server server;
    int listening = -1;
    std::atomic<bool> listened{false};
    std::thread serving;
};

void PageServer::route() {
    server.new_task_queue = [] { return new ConnectionThreads(mostConnections); };
    server.set_payload_max_length(4096);  // the page sends nothing but its requests
    server.set_keep_alive_timeout(silentSeconds);
    server.set_read_timeout(silentSeconds, 0);
    server.set_write_timeout(writeSeconds, 0);  // a stalled tab is dropped, and reconnects when it can
    server.set_tcp_nodelay(true);               // each event leaves at once, not when the last is acknowledged
    // Set on the listening socket, these hold for every connection it accepts. A port in use
    // is an error, not shared (the library's default takes SO_REUSEPORT); a decoder started
    // again may still bind while the old connections linger.
    server.set_socket_options([this](int socket) {
        listening = socket;  // the last one offered is the one bound
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mostUnsent, sizeof mostUnsent);
    });
    server.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    // A page of another site whose name is made to point at this machine (DNS rebinding)
    // sends its own name as Host: it gets nothing.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (hostAllowed(request.get_header_value("Host"), address, ownNames)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 403;
        response.set_content("this server answers to the address it was started on only, not to the name asked for\n",
                             "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Only these two paths exist; nothing is ever looked up on disk.
    server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                            "connect-src 'self'; img-src data:");
        response.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
        auto tab = std::make_shared<Tab>();
        tab->slot = slots.take();
        if (!tab->slot) {
            response.status = 503;
            response.set_header("Retry-After", "10");
            response.set_content("this server streams to " + std::to_string(mostStreams) +
                                     " views at once, and all are open: close one, and this one joins\n",
                                 "text/plain; charset=utf-8");
            return;
        }
        const std::uint64_t seen = lastSeen(request.get_header_value("Last-Event-ID"), session);
        tab->next = seen > 0 ? seen + 1 : 0;
        response.set_chunked_content_provider(
            "text/event-stream", [this, tab, seen](std::size_t, httplib::DataSink& sink) {
                std::string out;
                if (!tab->greeted) {
                    tab->greeted = true;
                    out = "retry: 1000\nevent: hello\ndata: {\"session\":\"" + session + "\",\"names\":" + namesJson +
                          ",\"oldest\":" + std::to_string(ring.oldest()) +
                          ",\"resumed\":" + (seen > 0 ? "true" : "false") + "}\n\n";
                }
                const EventRing::Batch batch = ring.from(tab->next, idleBeat, batchEvents);
                if (batch.skipped) {
                    out += "event: skipped\ndata: {\"from\":" + std::to_string(tab->next) + ",\"to\":" +
                           std::to_string(batch.first) + "}\n\n";
                }
                // One message for the lot, a data line per event: the tab handles one message
                // for what came together, not one per event. Its id is the last event's number.
                if (!batch.lines.empty()) {
                    out += "id: " + session + "-" + std::to_string(batch.first + batch.lines.size() - 1) + "\n";
                    for (const EventRing::Line& line : batch.lines) {
                        out += "data: ";
                        out += *line;
                        out += '\n';
                    }
                    out += '\n';
                }
                tab->next = batch.first + batch.lines.size();
                if (out.empty()) out = ": idle\n\n";  // finds out whether the tab is still there
                tab->sentThisSecond += out.size();
                const auto now = std::chrono::steady_clock::now();
                if (now >= tab->secondEnds) {
                    if (tab->sentThisSecond < leastBytesPerSecond) {
                        out += ':';
                        out.append(leastBytesPerSecond - tab->sentThisSecond, ' ');
                        out += "\n\n";
                    }
                    tab->sentThisSecond = 0;
                    tab->secondEnds = now + std::chrono::seconds(1);
                }
                if (!sink.write(out.data(), out.size())) return false;
                if (batch.closed) sink.done();
                return true;
            });
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;  // says why itself
            response.set_content("not here: this server has the page at / and its events only\n",
                                 "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }));

}

}  // namespace

std::unique_ptr<EventOutput> makePageServer(const ServeAddress& address, const civ::AddressNames& names,
                                            bool noticesOnStdout) {
    return std::make_unique<PageServer>(address, names, noticesOnStdout);
}
