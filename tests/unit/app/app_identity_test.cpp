#include "src/base/app_identity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#ifndef VARNEL_SOURCE_DIR
#error "the unit tests need VARNEL_SOURCE_DIR"
#endif

// The version lives in three places that ship together; they must not drift apart.
TEST(AppIdentity, VersionAgreesWithBuildAndPages) {
  EXPECT_EQ(varnel::kAppVersion, VARNEL_PROJECT_VERSION);
  std::ifstream package(VARNEL_SOURCE_DIR "/pages/package.json");
  ASSERT_TRUE(package);
  const auto json = nlohmann::json::parse(package);
  EXPECT_EQ(json.at("version").get<std::string>(), varnel::kAppVersion);
}
