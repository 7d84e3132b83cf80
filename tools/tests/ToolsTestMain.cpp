/*
 * Creates the application object first, because tests here build widgets.
 */
#include "ToolFrame.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  tools::ToolApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
