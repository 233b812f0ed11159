#include "Addresses.h"

#include "Models.h"

namespace civ {

AddressNames::AddressNames() {
    names[0x00] = "broadcast";
    names[0xE0] = "controller";
    for (int address = 0xE1; address <= 0xEF; ++address) names[address] = "controller";
    for (const Model& model : models()) names[model.address] = model.name;
}

void AddressNames::name(std::uint8_t address, const std::string& text) { names[address] = text; }

}  // namespace civ
