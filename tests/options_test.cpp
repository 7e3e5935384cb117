// The command line's grammar, argument by argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "support.h"

namespace {

using platform::native_string;

// Widens each ASCII byte to one native character, so the same literal table serves narrow and wide
// platforms alike.
native_string native(const std::string &ascii)
{
    return native_string(ascii.begin(), ascii.end());
}

// One command line and what read_options should make of it; every field after what is compared
// only when what is not command::usage, so usage rows may hold anything there.
struct grammar_case {
    const char *name;
    std::vector<std::string> args; // after the program's name
    command what;
    std::string playlist;
    std::string save;
    bool report;
    bool dry_run;
    // Folders given through --find-moved, in the order they appear; a value may contain '=' and,
    // taken as the next argument, may even look like an option.
    std::vector<std::string> find_moved;
};

// Google Test calls this to print a parameter, so a failure names its case instead of dumping the
// struct's bytes.
void PrintTo(const grammar_case &c, std::ostream *os)
{
    *os << c.name;
}

// Rows to note: an unknown option or a value on a flag gives usage even before --help; help
// outranks version; "--" ends the options once, and a later "--" is a name; single-dash words are
// names; --find-moved takes the next argument whole, as "--report" shows, while a missing or empty
// value gives usage.
const std::vector<grammar_case> cases = {
    {"two names", {"a.m3u", "b.m3u"}, command::run, "a.m3u", "b.m3u", false, false, {}},
    {"names after the second are ignored",
     {"a", "b", "c"},
     command::run,
     "a",
     "b",
     false,
     false,
     {}},
    {"no names", {}, command::usage, "", "", false, false, {}},
    {"one name", {"a"}, command::usage, "a", "", false, false, {}},
    {"an option is not a name", {"a", "--report"}, command::usage, "a", "", true, false, {}},
    {"report before the names", {"--report", "a", "b"}, command::run, "a", "b", true, false, {}},
    {"report between the names", {"a", "--report", "b"}, command::run, "a", "b", true, false, {}},
    {"report after the names", {"a", "b", "--report"}, command::run, "a", "b", true, false, {}},
    {"dry run", {"a", "b", "--dry-run"}, command::run, "a", "b", false, true, {}},
    {"both", {"--dry-run", "a", "--report", "b"}, command::run, "a", "b", true, true, {}},
    {"help", {"--help"}, command::help, "", "", false, false, {}},
    {"help with names", {"a", "b", "--help"}, command::help, "a", "b", false, false, {}},
    {"version", {"--version"}, command::version, "", "", false, false, {}},
    {"help wins over version", {"--version", "--help"}, command::help, "", "", false, false, {}},
    {"unknown option", {"a", "b", "--colour"}, command::usage, "", "", false, false, {}},
    {"unknown option before help",
     {"--colour", "--help"},
     command::usage,
     "",
     "",
     false,
     false,
     {}},
    {"a value for an option that takes none",
     {"a", "b", "--report=yes"},
     command::usage,
     "",
     "",
     false,
     false,
     {}},
    {"an empty value for an option that takes none",
     {"a", "b", "--report="},
     command::usage,
     "",
     "",
     false,
     false,
     {}},
    {"an option's name is exact", {"a", "b", "--Report"}, command::usage, "", "", false, false, {}},
    {"a prefix is not the option", {"a", "b", "--rep"}, command::usage, "", "", false, false, {}},
    {"three dashes", {"a", "b", "---report"}, command::usage, "", "", false, false, {}},
    {"double dash ends the options",
     {"--", "--report", "b"},
     command::run,
     "--report",
     "b",
     false,
     false,
     {}},
    {"double dash between the names",
     {"a", "--", "--help"},
     command::run,
     "a",
     "--help",
     false,
     false,
     {}},
    {"a second double dash is a name",
     {"--", "a", "--"},
     command::run,
     "a",
     "--",
     false,
     false,
     {}},
    {"options before the double dash count",
     {"--report", "--", "a", "b"},
     command::run,
     "a",
     "b",
     true,
     false,
     {}},
    {"a single dash begins a name", {"-a.m3u", "-"}, command::run, "-a.m3u", "-", false, false, {}},
    {"short options are names", {"-h", "-v"}, command::run, "-h", "-v", false, false, {}},
    {"find-moved with the next argument",
     {"a", "--find-moved", "/music", "b"},
     command::run,
     "a",
     "b",
     false,
     false,
     {"/music"}},
    {"find-moved with =, repeated",
     {"--find-moved=/m1", "a", "b", "--find-moved=x=y", "--find-moved", "--report"},
     command::run,
     "a",
     "b",
     false,
     false,
     {"/m1", "x=y", "--report"}},
    {"find-moved without a value",
     {"a", "b", "--find-moved"},
     command::usage,
     "",
     "",
     false,
     false,
     {}},
    {"find-moved with an empty value",
     {"a", "b", "--find-moved="},
     command::usage,
     "",
     "",
     false,
     false,
     {}},
};

class Options : public testing::TestWithParam<grammar_case> {};

TEST_P(Options, ReadsTheCommandLine)
{
    const grammar_case &c = GetParam();
    // read_options receives the whole argument list with the program's name first, as argv would
    // hold it, so each row's arguments go after it.
    std::vector<native_string> args{native("listsift")};
    for (const auto &arg : c.args)
        args.push_back(native(arg));
    const options got = read_options(args);
    EXPECT_EQ(got.what, c.what);
    // Usage promises nothing else, so rows such as "one name" list names that are never compared.
    if (c.what == command::usage)
        return;
    EXPECT_EQ(got.playlist_path, native(c.playlist));
    EXPECT_EQ(got.save_name, native(c.save));
    EXPECT_EQ(got.report, c.report);
    EXPECT_EQ(got.dry_run, c.dry_run);
    std::vector<native_string> folders;
    for (const auto &folder : c.find_moved)
        folders.push_back(native(folder));
    EXPECT_EQ(got.find_moved, folders);
}

// Each instance is named from its row's name through case_name, so a failing row can be found by
// name.
INSTANTIATE_TEST_SUITE_P(Cases, Options, testing::ValuesIn(cases),
                         [](const auto &info) { return case_name(info.param.name); });

TEST(Options, AQuestionMarkAnywhereInThePlaylistAsksForHelp)
{
    EXPECT_TRUE(asks_for_help(native("?")));
    EXPECT_TRUE(asks_for_help(native("a?b.m3u")));
    EXPECT_TRUE(asks_for_help(native("\\\\?\\c:\\x.m3u")));
    EXPECT_FALSE(asks_for_help(native("a.m3u")));
}

} // namespace
