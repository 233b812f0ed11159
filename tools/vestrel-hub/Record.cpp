#include "Record.h"

#include "WallClock.h"

Record::Record(const std::string& path, const std::string& application, const std::vector<Interface>& interfaces) {
    if (path.empty()) return;
    file = std::make_unique<CaptureFile>(path);
    shownName = file->name();
    waiting = pcapng::sectionHeader(application);
    for (const Interface& interface : interfaces) {
        waiting += pcapng::interfaceDescription(interface.name, interface.description, interface.baudRate);
    }
}

void Record::packet(std::uint32_t interface, pcapng::Direction direction, std::string_view bytes,
                    std::string_view comment) {
    if (!file) return;
    pcapng::appendPacket(waiting, wallClockNanoseconds(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         bytes.size(), comment, interface, direction);
}

std::string Record::flush() {
    if (!file) return {};
    std::string_view blocks = waiting;
    try {
        while (!blocks.empty()) {
            const std::size_t size = pcapng::wholeBlocks(blocks, CaptureFile::wholeWrite);
            file->write(blocks.substr(0, size));
            blocks.remove_prefix(size);
        }
    } catch (const CaptureFileError& error) {
        file.reset();
        waiting.clear();
        return error.readerGone ? shownName + " was closed by its reader" : error.text;
    }
    waiting.clear();
    return {};
}
