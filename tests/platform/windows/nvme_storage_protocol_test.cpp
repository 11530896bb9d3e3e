#include "platform/windows/nvme_storage_protocol.h"

#include <gtest/gtest.h>

namespace corvell {
namespace {

TEST(NvmeStorageProtocol, AnswersAbsentWithoutAStorageQuery) {
  EXPECT_FALSE(NvmeStorageProtocol::read(-1));
  // Off Windows there is no storage query yet.
  EXPECT_FALSE(NvmeStorageProtocol::read(0));
}

}  // namespace
}  // namespace corvell
