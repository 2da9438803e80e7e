// The unit tests of this program decide which API core an application object gets: the
// library's own core is uninstalled for the whole run, and a test that wants it (or a
// double) installs it for its own duration.
#include "api/ClientIfcInternalFactory.h"

#include <gtest/gtest.h>

namespace {
class NoDefaultCoreEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ClientIfcInternalFactory::setCreateFunction(nullptr); }
};

const ::testing::Environment* const s_noDefaultCore =
    ::testing::AddGlobalTestEnvironment(new NoDefaultCoreEnvironment);
}  // namespace
