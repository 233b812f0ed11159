/*
 * Keeps pcapng blocks that are not yet written in one string, with start marking what has already
 * been taken. add drops whole batches past the limit, and once batches fit again it first appends
 * a statistics block with the running drop count. front and taken let the writer consume whole
 * blocks in order.
 */
#include "Backlog.h"

#include "Pcapng.h"

void Backlog::add(std::string_view blocks, std::uint64_t nanoseconds) {
    if (blocks.empty()) return;
    // Compacting only once the taken part is half of held keeps erase costs spread out over many
    // takes.
    if (start > 0 && start >= held.size() / 2) {  // taken from the front: make room cheaply
        held.erase(0, start);
        start = 0;
    }
    const std::size_t holding = held.size() - start;
    if (unmarked) {
        const std::string mark = pcapng::interfaceStatistics(nanoseconds, droppedPackets);
        // The mark must fit together with the blocks. Otherwise both wait, and unmarked stays true
        // for the next batch. Example: limit 1000 and 950 held drops a 100-byte batch.
        if (holding + mark.size() + blocks.size() > limit) {
            droppedPackets += pcapng::packetsIn(blocks);
            return;
        }
        held += mark;
        unmarked = false;
    } else if (holding + blocks.size() > limit) {
        droppedPackets += pcapng::packetsIn(blocks);
        unmarked = true;
        return;
    }
    held.append(blocks.data(), blocks.size());
}

std::string_view Backlog::front(std::size_t most) const {
    const std::string_view rest = std::string_view(held).substr(start);
    return rest.substr(0, pcapng::wholeBlocks(rest, most));
}

// Once everything has been taken, the string is emptied, so empty() and size() then read zero.
void Backlog::taken(std::size_t bytes) {
    start += bytes;
    if (start >= held.size()) {
        held.clear();
        start = 0;
    }
}
