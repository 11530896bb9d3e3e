// Precompiled once for the window's test program: the window's common headers and the test
// framework.
#pragma once

#include "widgets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
