// Telling one file or folder from another.
#include <gtest/gtest.h>

#include <vector>

#include "file_identity.h"

namespace {

// One row of the table below: a second identity, and what is_same_identity and is_same_folder must
// each say when it is compared with the fixed file.
struct identity_case {
    const char *name;
    file_identity other; // against {1, 7, 100, 50, 123456789}
    bool same;
    bool same_folder; // as folders
};

TEST(Identity, SameFileAndSameFolder)
{
    const file_identity file{1, 7, 100, 50, 123456789};
    // Read together, the rows show the rule: with the first two fields equal, the rest may differ
    // and both predicates still match. With only the first field changed, is_same_identity still
    // holds but is_same_folder does not, and any further change on top of that makes both false.
    const std::vector<identity_case> cases = {
        {"the same file", {1, 7, 100, 50, 123456789}, true, true},
        {"the same inode changed in between", {1, 7, 90, 60, 0}, true, true},
        {"another inode on the same device", {1, 8, 100, 50, 123456789}, false, false},
        {"a stacked file system's view of the file", {2, 7, 100, 50, 123456789}, true, false},
        {"another device, another size", {2, 7, 101, 50, 123456789}, false, false},
        {"another device, another second", {2, 7, 100, 51, 123456789}, false, false},
        {"another device, another nanosecond", {2, 7, 100, 50, 123456788}, false, false},
        {"another device, another inode", {2, 8, 100, 50, 123456789}, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(is_same_identity(file, c.other), c.same) << c.name;
        EXPECT_EQ(is_same_folder(file, c.other), c.same_folder) << c.name;
    }
    // A zero second field is not enough: differing first fields stay apart even when the other
    // three agree, while full equality still matches.
    EXPECT_FALSE(is_same_identity({1, 0, 100, 50, 5}, {2, 0, 100, 50, 5}))
        << "index 0 on two devices tells nothing";
    EXPECT_TRUE(is_same_identity({1, 0, 100, 50, 5}, {1, 0, 100, 50, 5}));
}

} // namespace
