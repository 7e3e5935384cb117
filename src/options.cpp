/*
 * Parses the command line in one pass. "--" ends the options, any longer argument that begins with
 * "--" goes to take_option, and every other argument is a name. A refused option returns at once
 * with command::usage. Otherwise the first two names fill the playlist path and the save name.
 */
#include "options.h"

#include <cstring>

namespace {

using platform::native_string;

bool equals_ascii(const native_string &text, std::size_t from, std::size_t to, const char *ascii)
{
    const std::size_t length = std::strlen(ascii);
    // Only the span from `from` to `to` is compared, so "--report=x" is tested by its name part
    // alone.
    if (to - from != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (text[from + i] != static_cast<platform::native_char>(ascii[i]))
            return false;
    return true;
}

bool is_long_option(const native_string &arg)
{
    return arg.size() > 2 && arg[0] == '-' && arg[1] == '-';
}

// Takes one option, and its value from the next argument where it takes
// one. False when the option is unknown or its value is wrong.
bool take_option(const std::vector<native_string> &args, std::size_t &at, options &result)
{
    const native_string &arg = args[at];
    const std::size_t equals = arg.find('=');
    const bool has_value = equals != native_string::npos;
    const std::size_t name_end = has_value ? equals : arg.size();
    auto named = [&](const char *name) { return equals_ascii(arg, 2, name_end, name); };
    if (named("find-moved")) {
        if (has_value) {
            result.find_moved.push_back(arg.substr(equals + 1));
        } else {
            if (at + 1 >= args.size())
                return false;
            result.find_moved.push_back(args[++at]);
        }
        // An empty folder, as in "--find-moved=", refuses the option.
        return !result.find_moved.back().empty();
    }
    // Only --find-moved takes a value, so "--report=yes" is refused.
    if (has_value)
        return false;
    // --help wins over --version in either order, because --version leaves help in place.
    if (named("report"))
        result.report = true;
    else if (named("dry-run"))
        result.dry_run = true;
    else if (named("help"))
        result.what = command::help;
    else if (named("version"))
        result.what = result.what == command::help ? command::help : command::version;
    else
        return false;
    return true;
}

} // namespace

options read_options(const std::vector<native_string> &args)
{
    options result;
    result.what = command::run;
    std::vector<const native_string *> names;
    bool options_ended = false;
    for (std::size_t at = 1; at < args.size(); ++at) {
        const native_string &arg = args[at];
        if (!options_ended && arg.size() == 2 && arg[0] == '-' && arg[1] == '-') {
            options_ended = true;
        } else if (!options_ended && is_long_option(arg)) {
            // take_option may move `at` past the value it consumed.
            if (!take_option(args, at, result)) {
                result.what = command::usage;
                return result;
            }
        } else {
            names.push_back(&arg);
        }
    }
    // Help and version need no names; a run with fewer than two names becomes usage.
    if (result.what == command::run && names.size() < 2)
        result.what = command::usage;
    if (!names.empty())
        result.playlist_path = *names[0];
    if (names.size() >= 2)
        result.save_name = *names[1];
    return result;
}

bool asks_for_help(const native_string &playlist_path)
{
    // A '?' anywhere in the name counts.
    return playlist_path.find('?') != native_string::npos;
}
