#include <gtest/gtest.h>
TEST(Parlo, Builds) {}
