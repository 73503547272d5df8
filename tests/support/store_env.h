#pragma once
// Publishes the process-wide store once, in a temporary data folder, for in-process tests.
#include <gtest/gtest.h>

#include "store/store.h"
#include "support/temp_dir.h"

namespace movane::testing {

class StoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(store::publish_data_dir(dir.path()).ok());
    ASSERT_TRUE(store::publish_project_store(store::Database{}).ok());
  }
  TempDir dir;
};

}  // namespace movane::testing
