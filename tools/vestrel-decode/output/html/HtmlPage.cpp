#include "HtmlPage.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace {
const char hexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned char c) {
    out += "\\u00";
    out += hexDigits[c >> 4];
    out += hexDigits[c & 0x0F];
}

// A JSON object from the decoder, made safe for a script element: < > & occur only inside
// its strings, where \u003c and its kin mean the same.
void appendScriptObject(std::string& out, std::string_view json) {
    for (const char c : json) {
        if (c == '<' || c == '>' || c == '&') {
            appendEscape(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
}

const char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const unsigned char* data, std::size_t size) {
    out.reserve(out.size() + (size + 2) / 3 * 4 + 2);
    out += '"';
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned value = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | data[i + 2];
        out += base64Digits[value >> 18];
        out += base64Digits[value >> 12 & 63];
        out += base64Digits[value >> 6 & 63];
        out += base64Digits[value & 63];
    }
    if (i < size) {
        const unsigned value = unsigned(data[i]) << 16 | (i + 1 < size ? unsigned(data[i + 1]) << 8 : 0);
        out += base64Digits[value >> 18];
        out += base64Digits[value >> 12 & 63];
        out += i + 1 < size ? base64Digits[value >> 6 & 63] : '=';
        out += '=';
    }
    out += '"';
}

// Typed arrays travel as their bytes (little-endian, as every browser's typed arrays are here).
template <class T>
void appendColumn(std::string& out, const char* name, const std::vector<T>& column) {
    out += ",\"";
    out += name;
    out += "\":";
    if (column.empty()) {
        out += "null";
        return;
    }
    appendBase64(out, reinterpret_cast<const unsigned char*>(column.data()), column.size() * sizeof(T));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool anyAnswer(const std::vector<float>& answers) {
    for (const float ms : answers) {
        if (ms >= 0) return true;
    }
    return false;
}
}  // namespace

void appendScriptString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            appendEscape(out, byte);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendNames(std::string& out, const civ::AddressNames& names) {
    out += '{';
    bool first = true;
    for (int value = 0; value < 256; ++value) {
        const std::string& name = names.of(static_cast<std::uint8_t>(value));
        if (name.empty()) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += "0123456789ABCDEF"[value >> 4];
        out += "0123456789ABCDEF"[value & 15];
        out += "\":";
        appendScriptString(out, name);
    }
    out += '}';
}

void writeHtmlPage(const std::string& path, const PageData& data, const civ::AddressNames& names,
                   const std::string& title) {
    std::string json = "{\"live\":false,\"title\":";
    appendScriptString(json, title);
    json += ",\"names\":";
    appendNames(json, names);
    json += ",\"dictionary\":[";
    for (std::size_t i = 0; i < data.dictionary.size(); ++i) {
        if (i > 0) json += ',';
        appendScriptObject(json, data.dictionary[i]);
    }
    json += "],\"count\":" + std::to_string(data.entries.size());
    appendColumn(json, "entries", data.entries);
    appendColumn(json, "times", data.times);
    appendColumn(json, "answers", anyAnswer(data.answers) ? data.answers : std::vector<float>());
    json += ",\"summary\":";
    if (data.summary.empty()) {
        json += "null";
    } else {
        appendScriptObject(json, data.summary);
    }
    json += '}';

    const std::string_view page(pageTemplate);
    const std::size_t mark = page.find(pageDataMark);
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw PageError("cannot write " + path + ": " + std::strerror(errno));
    const std::string_view after = page.substr(mark + pageDataMark.size());
    const bool written = std::fwrite(page.data(), 1, mark, file.get()) == mark &&
                         std::fwrite(json.data(), 1, json.size(), file.get()) == json.size() &&
                         std::fwrite(after.data(), 1, after.size(), file.get()) == after.size() &&
                         std::fflush(file.get()) == 0;
    if (!written) throw PageError("cannot write " + path + ": " + std::strerror(errno));
}

std::string livePage(const civ::AddressNames& names) {
    std::string page(pageTemplate);
    std::string json = "{\"live\":true,\"names\":";
    appendNames(json, names);
    json += '}';
    page.replace(page.find(pageDataMark), pageDataMark.size(), json);
    return page;
}
