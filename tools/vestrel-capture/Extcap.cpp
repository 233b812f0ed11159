#include "Extcap.h"

#include "Pcapng.h"

namespace extcap {

namespace {
const std::string prefix = "civ-";
const std::uint32_t rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
}  // namespace

std::string interfaceOf(const std::string& port) { return prefix + port; }

std::string portOf(const std::string& interface) {
    if (interface == anyPort) return "";
    return interface.compare(0, prefix.size(), prefix) == 0 ? interface.substr(prefix.size()) : interface;
}

std::string interfaces(const std::vector<std::string>& ports, const std::string& version) {
    std::string text = "extcap {version=" + version + "}{display=Vestrel CI-V capture}\n";
    // Beside the ports found, one whose port is named in its options: a pseudo-terminal, a
    // port shared over the network, a port that the list does not know. Wireshark names its
    // capture file after the display text (after its last slash): one without spaces.
    text += "interface {value=" + std::string(anyPort) + "}{display=CI-V_bus}\n";
    for (const std::string& port : ports) {
        text += "interface {value=" + interfaceOf(port) + "}{display=CI-V_bus_on_" + port + "}\n";
    }
    return text;
}

std::string dlts() {
    return "dlt {number=" + std::to_string(pcapng::linkTypeUpperPdu) +
           "}{name=WIRESHARK_UPPER_PDU}{display=CI-V (exported PDU)}\n";
}

std::string config() {
    std::string text =
        "arg {number=0}{call=--baud}{display=Baud rate}{type=selector}"
        "{tooltip=The bus rate (any rate the port takes, on the command line)}\n";
    for (const std::uint32_t rate : rates) {
        const std::string value = std::to_string(rate);
        text += "value {arg=0}{value=" + value + "}{display=" + value + "}" +
                (rate == defaultRate ? "{default=true}" : "{default=false}") + "\n";
    }
    text +=
        "arg {number=1}{call=--port}{display=Port}{type=string}"
        "{tooltip=A port path or name in place of the interface's own (a pseudo-terminal, say)}\n";
    return text;
}

}  // namespace extcap
