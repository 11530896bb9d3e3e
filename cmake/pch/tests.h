// Precompiled once per test program: the libraries' common headers and the test framework.
#pragma once

#include "core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
