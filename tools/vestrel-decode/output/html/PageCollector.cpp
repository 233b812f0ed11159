#include "PageCollector.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// In the user's temporary folder, under a name made new (never an existing file's), removed
// by the system when the file closes or the program ends.
ScratchFile::ScratchFile(const std::string& pagePath) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    DWORD failure = length == 0 || length > MAX_PATH ? GetLastError() : ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; failure == ERROR_FILE_EXISTS && attempt < 100; ++attempt) {
        const std::wstring name = std::wstring(folder) + L"vestrel-decode-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt) + L".tmp";
        const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            failure = GetLastError();
            continue;
        }
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(handle);
        } else if (!(file = _fdopen(descriptor, "w+b"))) {
            _close(descriptor);
        }
        if (file) return;
        break;
    }
    throw PageError("cannot make scratch space for " + pagePath + " in the temporary folder (error " +
                    std::to_string(failure) + ")");
}

#else

ScratchFile::ScratchFile(const std::string& pagePath) {
    const std::size_t slash = pagePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pagePath.substr(0, slash);
    int descriptor = -1;
    int besideFailure = EOPNOTSUPP;
#ifdef O_TMPFILE
    descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    besideFailure = errno;
#endif
    if (descriptor < 0 && (besideFailure == ENOENT || besideFailure == ENOTDIR)) {
        throw PageError("cannot write " + pagePath + ": " + std::strerror(besideFailure));
    }
    if (descriptor < 0) {  // a file system without nameless files, say: make one and unlink it
        const char* temporary = std::getenv("TMPDIR");
        std::string name = std::string(temporary && *temporary ? temporary : "/tmp") + "/vestrel-decode-XXXXXX";
        descriptor = mkostemp(name.data(), O_CLOEXEC);  // O_CREAT | O_EXCL: never an existing file
        if (descriptor >= 0) unlink(name.c_str());
    }
    if (descriptor < 0 || !(file = fdopen(descriptor, "w+b"))) {
        const int failure = errno;
        if (descriptor >= 0) close(descriptor);
        throw PageError("cannot make scratch space for " + pagePath + ": " + std::strerror(failure));
    }
}

#endif

ScratchFile::~ScratchFile() { std::fclose(file); }

PageCollector::PageCollector(const std::string& pagePath) : scratch(pagePath), lines(scratch.stream()) {}

void PageCollector::timed(const Stamp* stamp, double answerMs) {
    double seconds = std::numeric_limits<double>::quiet_NaN();
    if (stamp) {
        using namespace std::chrono;
        seconds = duration<double>(stamp->wall.time_since_epoch()).count();
        anyTime = true;
    }
    times.push_back(seconds);
    answers.push_back(static_cast<float>(answerMs));
    backs.push_back(0);
}

// The request an event names, by how many events back it was: the same for every poll, so
// that an answer's object stays one in the dictionary. This collector is told every event the
// decoder numbers, so the number of the event just timed is how many it has.
void PageCollector::keepRequest(std::uint64_t requestEvent) {
    if (requestEvent > 0 && requestEvent < times.size()) {
        backs.back() = static_cast<std::uint32_t>(times.size() - requestEvent);
    }
}

void PageCollector::frame(const Stamp* stamp, const FrameEvent& event) {
    timed(stamp, event.answerMs);
    keepRequest(event.requestEvent);
    lines.frame(nullptr, FrameEvent{event.frame, event.decoded, event.role, -1, 0, event.port, event.portSent});
}

void PageCollector::jam(const Stamp* stamp, std::size_t count) {
    timed(stamp, -1);
    lines.jam(nullptr, count);
}

void PageCollector::noise(const Stamp* stamp, const civ::Noise& noise) {
    timed(stamp, -1);
    lines.noise(nullptr, noise);
}

void PageCollector::note(const Stamp* stamp, std::string_view text) {
    timed(stamp, -1);
    lines.note(nullptr, text);
}

void PageCollector::unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                               std::string_view why, std::uint64_t requestEvent, std::string_view port) {
    timed(stamp, -1);
    keepRequest(requestEvent);
    lines.unanswered(nullptr, request, meaning, why, 0, port);
}

void PageCollector::radio(const Stamp* stamp, const civ::RadioState& state) {
    timed(stamp, -1);
    lines.radio(nullptr, state);
}

void PageCollector::summary(const Summary& summary) {
    lines.summary(summary);
    summed = true;
}

PageData PageCollector::finish() {
    if (!lines.flush() || std::fseek(scratch.stream(), 0, SEEK_SET) != 0) {
        throw PageError(std::string("cannot keep the events: ") + std::strerror(lines.error()));
    }
    PageData data;
    data.entries.reserve(times.size());
    std::unordered_map<std::string, std::uint32_t> places;
    std::vector<char> chunk(1 << 20);
    std::string line;
    std::size_t count = 0;
    const auto take = [&] {
        if (count < times.size()) {
            if (backs[count] > 0 && !line.empty() && line.back() == '}') {
                line.insert(line.size() - 1, ",\"request_back\":" + std::to_string(backs[count]));
            }
            const auto found = places.emplace(line, static_cast<std::uint32_t>(data.dictionary.size()));
            if (found.second) data.dictionary.push_back(line);
            data.entries.push_back(found.first->second);
        } else if (summed) {
            data.summary = line;
        }
        ++count;
        line.clear();
    };
    for (;;) {
        const std::size_t size = std::fread(chunk.data(), 1, chunk.size(), scratch.stream());
        if (size == 0) break;
        const char* at = chunk.data();
        const char* end = at + size;
        while (at < end) {
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (!newline) {
                line.append(at, end);
                break;
            }
            line.append(at, newline);
            take();
            at = newline + 1;
        }
    }
    if (std::ferror(scratch.stream()) || count != times.size() + (summed ? 1 : 0)) {
        throw PageError("cannot read back the events kept for the page");
    }
    if (anyTime) data.times = std::move(times);
    data.answers = std::move(answers);
    return data;
}
