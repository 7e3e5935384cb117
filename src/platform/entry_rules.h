// The rules for reading an entry path that both platforms share: streams,
// file: URIs, the cleaned-up candidate, the other Unicode normal form, and
// the order they are tried in. Each platform supplies the tests that reach
// its file system.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "platform/path.h"
#include "platform/normalize.h"
#include "platform/entries.h"

namespace platform {

// How a test spells the name it is given.
enum class name_form {
    as_decoded, // as the platform decodes the bytes
    other,      // decoded, then in the other Unicode normal form
};

struct entry_tests {
    const folder *in;
    // The entry path as written, relative to the folder unless full.
    presence (*as_written)(const folder &in, std::string_view path, name_form form);
    // A file: URI, its escapes decoded; host is empty for a local file.
    presence (*file_uri)(const folder &in, std::string_view host, const std::string &path,
                         name_form form);
    // The candidate, trimmed and with its escapes decoded.
    presence (*candidate)(const folder &in, const std::string &path, name_form form);
    // Turns the platform's other separators into the ones it reads.
    void (*separators)(std::string &path);
};

presence check_by_rules(std::string_view entry_path, const entry_tests &tests);

// The name in the other Unicode normal form: decomposed where it is
// composed, composed otherwise. False where the name is not valid text or
// reads the same in both forms.
bool other_normal_form(const native_string &name, native_string &other);

// A test that failed for a reason other than a missing name is tried once
// more after a pause: a share may answer the second time.
template <typename Test> presence with_one_retry(Test test)
{
    const presence first = test();
    if (first != presence::unknown)
        return first;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return test();
}

} // namespace platform
