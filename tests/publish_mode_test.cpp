// How the copy is published, from what begin_copy found: one row per kind
// of save name.
#include <gtest/gtest.h>

#include <vector>

#include "publish_mode.h"

namespace {

// One row of the table: what labels the row in a failure's message, facts holds the nine flags in
// the order the comment below names, and expected is the mode that choose_publish_mode must return
// for those flags.
struct mode_case {
    const char *what;
    publish_facts facts;
    publish_mode expected;
};

// opened, regular, older_exists, temporary_beside, folder_refuses,
// temporary_elsewhere, metadata_kept, other_links, rename_refused
const std::vector<mode_case> cases = {
    {"refused by the kernel",
     {false, true, true, false, false, false, false, false, false},
     publish_mode::refuse},
    {"a FIFO or a device",
     {true, false, true, false, false, false, false, false, false},
     publish_mode::direct},
    {"a new copy",
     {true, true, false, true, false, false, false, false, false},
     publish_mode::replace},
    {"the runner's own copy",
     {true, true, true, true, false, false, true, false, false},
     publish_mode::replace},
    {"owner, ACL or attributes not kept",
     {true, true, true, true, false, false, false, false, false},
     publish_mode::in_place},
    {"other hard links",
     {true, true, true, true, false, false, true, true, false},
     publish_mode::in_place},
    {"sticky folder or mount point",
     {true, true, true, true, false, false, true, false, true},
     publish_mode::in_place},
    {"folder refuses, copy waits elsewhere",
     {true, true, true, false, true, true, false, false, false},
     publish_mode::in_place},
    {"folder refuses, nowhere to wait",
     {true, true, true, false, true, false, false, false, false},
     publish_mode::refuse},
    {"folder refuses, no older copy",
     {true, true, false, false, true, true, false, false, false},
     publish_mode::refuse},
    {"no space, no inode, name too long",
     {true, true, true, false, false, false, false, false, false},
     publish_mode::refuse},
};

// All rows share one test rather than a parameterized suite, so a failing row shows only through
// its label; EXPECT_EQ lets every later row still be checked after one fails.
TEST(PublishMode, EachKindOfSaveNameHasItsWay)
{
    // Rows are checked in table order, each call given only its own row's facts; the FIFO row, for
    // instance, passes opened true and regular false and must get direct.
    for (const mode_case &c : cases)
        EXPECT_EQ(choose_publish_mode(c.facts), c.expected) << c.what;
}

} // namespace
