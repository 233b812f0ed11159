// Linked into a suite that runs the Windows build under Wine: one Wine server for all of the
// suite's programs, from before its first test to after its last.
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class WineServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!wineProgram().empty()) server = std::make_unique<WineServer>();
    }
    void TearDown() override { server.reset(); }

private:
    std::unique_ptr<WineServer> server;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new WineServerEnvironment);

}  // namespace
