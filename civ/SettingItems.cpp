#include "SettingItems.h"

#include <cstring>

namespace civ {

namespace {

const char* const ic705Guide = "IC-705 CI-V reference guide, Command formats, pp. 18-19";
const char* const ic7100Guide =
    "IC-7100 instruction manual, 20 Control command, data content description p. 20-11";
const char* const ic7410Guide =
    "IC-7410 instruction manual, 14 Control command, data content description";

// As each guide's "Command formats" or "Data content description" lists them.
const SettingItem table[] = {
    {"IC-705", "0001", "RX HPF/LPF", false, ic705Guide},
    {"IC-705", "0004", "RX HPF/LPF", false, ic705Guide},
    {"IC-705", "0007", "RX HPF/LPF", false, ic705Guide},
    {"IC-705", "0010", "RX HPF/LPF", false, ic705Guide},
    {"IC-705", "0015", "RX HPF/LPF", false, ic705Guide},
    {"IC-705", "0016", "RX HPF/LPF", false, ic705Guide},
    {"IC-705", "0019", "SSB/SSB-DATA transmission passband width", false, ic705Guide},
    {"IC-705", "0020", "SSB/SSB-DATA transmission passband width", false, ic705Guide},
    {"IC-705", "0021", "SSB/SSB-DATA transmission passband width", false, ic705Guide},
    {"IC-705", "0022", "SSB/SSB-DATA transmission passband width", false, ic705Guide},
    {"IC-705", "0046", "split offset", false, ic705Guide},
    {"IC-705", "0168", "NTP server address", true, ic705Guide},
    {"IC-7100", "0056", "RX HPF/LPF", false, ic7100Guide},
    {"IC-7100", "0059", "RX HPF/LPF", false, ic7100Guide},
    {"IC-7100", "0062", "RX HPF/LPF", false, ic7100Guide},
    {"IC-7100", "0065", "RX HPF/LPF", false, ic7100Guide},
    {"IC-7100", "0074", "SSB transmission bandwidth", false, ic7100Guide},
    {"IC-7100", "0075", "SSB transmission bandwidth", false, ic7100Guide},
    {"IC-7100", "0076", "SSB transmission bandwidth", false, ic7100Guide},
    {"IC-7410", "0012", "split offset", false, ic7410Guide},
    {"IC-7410", "0013", "split offset", false, ic7410Guide},
    {"IC-7410", "0045", "RX HPF/LPF", false, ic7410Guide},
    {"IC-7410", "0050", "SSB transmission bandwidth", false, ic7410Guide},
    {"IC-7410", "0051", "SSB transmission bandwidth", false, ic7410Guide},
    {"IC-7410", "0052", "SSB transmission bandwidth", false, ic7410Guide},
    {"IC-7410", "0053", "RX HPF/LPF", false, ic7410Guide},
    {"IC-7410", "0058", "RX HPF/LPF", false, ic7410Guide},
    {"IC-7410", "0063", "RX HPF/LPF", false, ic7410Guide},
    {"IC-7410", "0064", "RX HPF/LPF", false, ic7410Guide},
};

}  // namespace

const SettingItem* SettingItemTable::begin() const { return table; }
const SettingItem* SettingItemTable::end() const { return table + sizeof table / sizeof table[0]; }
SettingItemTable settingItems() { return {}; }

const SettingItem* findSettingItem(const Model* model, const char* item) {
    if (!model) return nullptr;
    for (const SettingItem& row : table) {
        if (std::strcmp(row.item, item) == 0 && std::strcmp(row.model, model->name) == 0)
            return &row;
    }
    return nullptr;
}

}  // namespace civ
