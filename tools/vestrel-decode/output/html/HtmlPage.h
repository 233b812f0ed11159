#pragma once

#include "Addresses.h"
#include "PageCollector.h"

#include <cstdio>
#include <string>
#include <string_view>

// The page of the picture of the bus, built from page/ when the program is built; its data
// goes where the template holds the mark below.
extern const char pageTemplate[];
inline constexpr std::string_view pageDataMark = "@VESTREL_DATA@";

// A JSON string for a script element: quotes, backslashes and control characters escaped,
// and < > & too, so that no bus text can end the element or start markup.
void appendScriptString(std::string& out, std::string_view text);
// {"E0":"controller",...}: every address that has a name.
void appendNames(std::string& out, const civ::AddressNames& names);

// The self-contained page of a whole run (--html). Throws PageError when it cannot be written.
void writeHtmlPage(const std::string& path, const PageData& data, const civ::AddressNames& names,
                   const std::string& title);

// The page that takes its events live from the server that serves it.
std::string livePage(const civ::AddressNames& names);
