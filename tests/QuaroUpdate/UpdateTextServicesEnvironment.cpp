// The update package reads its texts with the application's text services, as it does inside the
// application: they are given before the first test runs.

#include "App/UpdateTextServices.h"

#include <gtest/gtest.h>

namespace {

class UpdateTextServicesEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { tarvo::UpdateTextServices::install(); }
};

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new UpdateTextServicesEnvironment);

} // namespace
