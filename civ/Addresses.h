#pragma once

#include <array>
#include <cstdint>
#include <string>

// Names for bus addresses: the broadcast address, the controllers, the radios' default
// addresses by model, and whatever the user names.
namespace civ {

class AddressNames {
public:
    AddressNames();

    // The user's own name for an address, in place of the built-in one.
    void name(std::uint8_t address, const std::string& text);
    // Empty when the address has no name.
    const std::string& of(std::uint8_t address) const { return names[address]; }

private:
    std::array<std::string, 256> names;
};

}  // namespace civ
