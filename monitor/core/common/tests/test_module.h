// The tests' resource module (strings and dialog templates), loaded as the current string or resource
// module for one test.
#pragma once

#include "resource_modules.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

template <void (*Set)(HMODULE)> class WithTestModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::u16string path = vkr::toUtf16((vkr::testing::outDir() / "Watchtestres.so").string());
        module = LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr);
        Set(module);
    }
    void TearDown() override {
        Set(nullptr);
        FreeLibrary(module);
    }
    vkr::testing::Machine machine;
    HMODULE module = nullptr;
};
