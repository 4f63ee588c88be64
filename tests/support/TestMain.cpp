// Intentionally empty: GTest::gtest_main supplies main(). Shared test helpers
// live beside this file.
