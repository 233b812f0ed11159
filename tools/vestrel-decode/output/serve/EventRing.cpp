#include "EventRing.h"

EventRing::EventRing(std::size_t mostEvents, std::size_t mostBytes)
    : mostEvents(mostEvents), mostBytes(mostBytes) {}

void EventRing::push(std::string line) {
    std::vector<std::string> one;
    one.push_back(std::move(line));
    push(std::move(one));
}

void EventRing::push(std::vector<std::string> newLines) {
    if (newLines.empty()) return;
    std::vector<Line> shared;
    shared.reserve(newLines.size());
    for (std::string& line : newLines) shared.push_back(std::make_shared<const std::string>(std::move(line)));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (Line& line : shared) {
            bytes += line->size();
            lines.push_back(std::move(line));
        }
        while (lines.size() > 1 && (lines.size() > mostEvents || bytes > mostBytes)) {
            bytes -= lines.front()->size();
            lines.pop_front();
            ++firstNumber;
        }
    }
    arrived.notify_all();
}

void EventRing::close() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        isClosed = true;
    }
    arrived.notify_all();
}

EventRing::Batch EventRing::from(std::uint64_t next, std::chrono::milliseconds wait, std::size_t most) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, wait, [&] { return isClosed || next < firstNumber + lines.size(); });
    Batch batch;
    batch.closed = isClosed;
    if (next < firstNumber) {
        batch.skipped = next > 0;
        next = firstNumber;
    }
    batch.first = next;
    const std::uint64_t end = firstNumber + lines.size();
    for (std::uint64_t number = next; number < end && batch.lines.size() < most; ++number) {
        batch.lines.push_back(lines[static_cast<std::size_t>(number - firstNumber)]);
    }
    return batch;
}

std::uint64_t EventRing::oldest() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return firstNumber;
}
