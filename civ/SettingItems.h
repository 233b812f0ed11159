#pragma once

#include <cstddef>

#include "Models.h"

// The items of the settings command (1A 05) that a model's guide names: its number as the
// guide prints it ("0168"), its name, and whether its value is text. Other items keep their
// number and bytes.
namespace civ {

struct SettingItem {
    const char* model;
    const char* item;  // four BCD digits
    const char* name;
    bool text;  // its value is ASCII characters
    const char* guide;
};

struct SettingItemTable {
    const SettingItem* begin() const;
    const SettingItem* end() const;
};
SettingItemTable settingItems();

// The item of that number ("0168") on the model, or null.
const SettingItem* findSettingItem(const Model* model, const char* item);

}  // namespace civ
