// Where vestrel-decode --serve listens: on the loopback unless an address is given.
#include "ServeAddress.h"

#include <gtest/gtest.h>

namespace {

TEST(ServeAddress, LoopbackUnlessAnAddressIsGiven) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    for (const Case& c : {Case{"8080", true, "127.0.0.1", 8080}, Case{"0", true, "127.0.0.1", 0},
                          Case{"0.0.0.0:8080", true, "0.0.0.0", 8080}, Case{"localhost:80", true, "localhost", 80},
                          Case{"[::1]:8080", true, "::1", 8080}, Case{"::1:8080", false, "", 0},
                          Case{":8080", false, "", 0}, Case{"8080:", false, "", 0}, Case{"65536", false, "", 0},
                          Case{"80a", false, "", 0}, Case{"", false, "", 0}, Case{"-1", false, "", 0}}) {
        const auto address = parseServeAddress(c.text);
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        // A refused text has no host or port to compare.
        if (!c.valid) continue;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
}

}  // namespace
