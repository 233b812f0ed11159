#pragma once

#include <istream>
#include <stdexcept>
#include <string>

// A hex listing as Vestrel writes it: two hex digits a byte, separated by blanks and line
// breaks of any kind. Anything else is refused with its place.
class HexListingError : public std::runtime_error {
public:
    HexListingError(int line, int column, const std::string& token);
    int line;
    int column;
};

// The bytes of a whole listing; throws HexListingError at the first bad token.
std::string parseHexListing(std::istream& listing);
