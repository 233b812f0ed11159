#include "PageServer.h"

#include <iostream>

// This build has no HTTP library (the Windows cross build): --html still works.
int servePage(const ServeAddress&, const civ::AddressNames&,
              const std::function<int(EventWriter&, bool&)>&) {
    std::cerr << "vestrel-decode: this build cannot serve the page (it was built without "
                 "cpp-httplib); use --html FILE\n";
    return 2;
}
