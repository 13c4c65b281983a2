#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_dir.h"

namespace velkoran {
namespace {

// One holder at a time, whoever asks (two holders in one program too); the lock goes with its holder.
// A folder that is not there has nothing to lock.
TEST(FolderLockTest, OneHolderAtATime) {
    test::TempDir dir;
    std::optional<FolderLock> first;
    first.emplace(dir.path(), 0);
    EXPECT_TRUE(first->held());
    {
        const FolderLock second(dir.path(), 20);
        EXPECT_FALSE(second.held()) << "the second waited its 20 ms and gave up";
    }
    first.reset();
    const FolderLock third(dir.path(), 0);
    EXPECT_TRUE(third.held());

    const FolderLock missing(dir / "missing", 0);
    EXPECT_FALSE(missing.held());
}

}  // namespace
}  // namespace velkoran
