#include "Addresses.h"

namespace civ {

namespace {
struct Model {
    std::uint8_t address;
    const char* name;
};
// The default address of each model, as a widely used rig-control client sends it.
const Model models[] = {
    {0x04, "IC-735"},       {0x58, "IC-706MkIIG"}, {0x5A, "IC-R75"},    {0x5E, "IC-718"},
    {0x60, "IC-910"},       {0x66, "IC-746PRO"},   {0x68, "IC-703"},    {0x6A, "IC-7800"},
    {0x6E, "IC-756PROIII"}, {0x70, "IC-7000"},     {0x74, "IC-7700"},   {0x76, "IC-7200"},
    {0x7A, "IC-7600"},      {0x7C, "IC-9100"},     {0x80, "IC-7410"},   {0x88, "IC-7100"},
    {0x8E, "IC-7850/7851"}, {0x94, "IC-7300"},     {0x96, "IC-R8600"},  {0x98, "IC-7610"},
    {0xA2, "IC-9700"},      {0xA4, "IC-705"},
};
}  // namespace

AddressNames::AddressNames() {
    names[0x00] = "broadcast";
    names[0xE0] = "controller";
    for (int address = 0xE1; address <= 0xEF; ++address) names[address] = "controller";
    for (const Model& model : models) names[model.address] = model.name;
}

void AddressNames::name(std::uint8_t address, const std::string& text) { names[address] = text; }

}  // namespace civ
