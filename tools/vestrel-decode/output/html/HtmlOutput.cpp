#include "HtmlOutput.h"

#include "HtmlPage.h"
#include "PageCollector.h"
#include "WriterOutput.h"

namespace {

class HtmlOutput : public WriterOutput<PageCollector> {
public:
    HtmlOutput(const std::string& path, const civ::AddressNames& names, const std::string& title)
        : WriterOutput(path), path(path), names(names), title(title) {}

    bool timesLive() const override { return true; }
    bool picture() const override { return true; }
    void finish(const Summary&) override {
        try {
            writeHtmlPage(path, writer.finish(), names, title);
        } catch (const PageError& error) {
            throw OutputError(error.what());
        }
    }

private:
    std::string path;
    const civ::AddressNames& names;
    std::string title;
};

}  // namespace

std::unique_ptr<EventOutput> makeHtmlOutput(const std::string& path, const civ::AddressNames& names,
                                            const std::string& title) {
    try {
        return std::make_unique<HtmlOutput>(path, names, title);
    } catch (const PageError& error) {
        throw OutputError(error.what());
    }
}
