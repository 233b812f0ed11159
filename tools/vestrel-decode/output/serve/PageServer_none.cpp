#include "PageServer.h"

// This build has no HTTP library (the Windows cross build): --html still works.
std::unique_ptr<EventOutput> makePageServer(const ServeAddress&, const civ::AddressNames&, bool) {
    throw OutputError("this build cannot serve the page (it was built without cpp-httplib); use --html FILE");
}
