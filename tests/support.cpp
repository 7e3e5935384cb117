/*
 * Gives the test programs file helpers, a per-test temporary folder, and a way to run the built
 * program with its standard output and error captured in files. temp_folder creates a uniquely
 * named folder when constructed and deletes it, with everything inside, when destroyed. list_tree
 * and temporary_files report what a run left behind as sorted names. Running has a Windows half
 * and a POSIX half with one signature: start_program sends both streams into stdout.txt and
 * stderr.txt under scratch and returns a handle or id. finish_program must then be called once
 * with the same scratch to wait, take the status and read both files back.
 */
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

std::string read_bytes(const fs::path &file)
{
    // A file that cannot be opened gives an empty string rather than an error, because the
    // unopened stream's buffer yields no characters.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path &file, const std::string &bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a failing flush only shows in the stream state after
    // this; checking before close could miss it.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

temp_folder::temp_folder()
{
    std::random_device seed;
    std::mt19937_64 pick(seed());
    // Up to 100 random names are tried. create_directory returns false when the name already
    // exists, so a clash only moves on to the next draw.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / ("listsift-test-" + std::to_string(pick() % 1000000000));
        if (fs::create_directory(candidate)) {
            // Kept in canonical form, with any links in the temporary directory's path resolved,
            // so later path comparisons see a single spelling.
            path = fs::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

temp_folder::~temp_folder()
{
    // The error_code overload keeps removal from throwing out of a destructor; a folder that
    // cannot be fully removed is left behind silently.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::vector<std::string> list_tree(const fs::path &root)
{
    std::vector<std::string> names;
    // Folders are listed as well as files, nested ones included; the generic form uses / on every
    // platform, so expected lists need only one spelling.
    for (const auto &entry : fs::recursive_directory_iterator(root))
        names.push_back(entry.path().lexically_relative(root).generic_u8string());
    // Sorting removes the iteration order, which the filesystem does not fix.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporary_files(const fs::path &folder)
{
    const std::string mark = ".listsift-";
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().u8string();
        const std::size_t at = name.rfind(mark);
        // A match needs a leading dot, the last occurrence of the mark, and exactly six characters
        // after it. For .a.m3u.listsift-Q7x2k9 the mark starts at 6 and the length must be 6 + 10
        // + 6 = 22. Only the count of trailing characters is checked, not their kind.
        if (name[0] == '.' && at != std::string::npos && name.size() == at + mark.size() + 6)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32

namespace {

std::wstring widened(const std::string &utf8)
{
    // The empty case returns early, so the conversion is never asked to measure zero bytes.
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // A first call with no output buffer returns the number of UTF-16 units needed; the second
    // call fills a string of exactly that size.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &wide[0], units);
    return wide;
}

// Quotes one argument so that the console start-up splits it back out
// unchanged.
std::wstring quote_argument(const std::wstring &arg)
{
    // An argument with no blank, tab or quote passes as is; an empty one still gets quotes, so it
    // survives as an empty argument.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        // Backslashes are only counted here, because their meaning depends on what follows. Before
        // a quote each one is doubled and one more escapes the quote, so a\"b becomes "a\\\"b";
        // before anything else they stay literal.
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        quoted.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        quoted += c;
    }
    quoted.append(slashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE inheritable_file(const fs::path &file)
{
    // The handle is made inheritable so the child can use it as a standard stream; CREATE_ALWAYS
    // empties a capture left by an earlier run.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + file.string());
    return h;
}

} // namespace

// Arguments are UTF-8 and reach the program as UTF-16, as typed in a
// console.
running_program start_program(const std::string &program, const std::vector<std::string> &args,
                              const fs::path &cwd, const fs::path &scratch,
                              const std::vector<std::string> & /*env*/)
{
    // env is ignored on Windows. The program name is passed both as the module to run and, quoted,
    // as the first word of the command line that the child splits into its arguments.
    const std::wstring wide_program = widened(program);
    std::wstring command = quote_argument(wide_program);
    for (const auto &arg : args)
        command += L" " + quote_argument(widened(arg));

    HANDLE out = inheritable_file(scratch / "stdout.txt");
    HANDLE err = inheritable_file(scratch / "stderr.txt");
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    // The program gets no standard input.
    start.hStdInput = INVALID_HANDLE_VALUE;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process{};
    // The command line goes into a writable copy because CreateProcessW may modify the buffer it
    // is given.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    const std::wstring dir = cwd.wstring();
    // TRUE lets the child inherit the two capture handles.
    const BOOL started = CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, dir.c_str(), &start, &process);
    // The child holds its own copies of the capture handles, so the parent closes its own whether
    // or not the start succeeded.
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        throw std::runtime_error("cannot start " + program);
    // Only the process handle is kept; the caller owns it, and finish_program closes it.
    CloseHandle(process.hThread);
    return process.hProcess;
}

run_result finish_program(running_program process, const fs::path &scratch)
{
    // Waits with no time limit, and the captures are read only after the process has exited.
    WaitForSingleObject(process, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return {static_cast<int>(status), read_bytes(scratch / "stdout.txt"),
            read_bytes(scratch / "stderr.txt")};
}

#else

running_program start_program(const std::string &program, const std::vector<std::string> &args,
                              const fs::path &cwd, const fs::path &scratch,
                              const std::vector<std::string> &env)
{
    const fs::path out_file = scratch / "stdout.txt";
    const fs::path err_file = scratch / "stderr.txt";
    // The argument array is built before fork and points into strings that stay alive in the child
    // until exec; argv[0] is the program path and a null pointer ends the list.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        // In the child, each stream is redirected into its capture file, which is created or
        // emptied with owner-only permissions, before moving into cwd.
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        // A blocked signal mask and ignored signals survive exec, so both are reset here to let
        // the program receive interruptions as it would from a terminal.
        sigset_t none;
        (void)sigemptyset(&none);
        (void)sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int interruption : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            (void)signal(interruption, SIG_DFL);
        // putenv adds or replaces each NAME=value in the child's own copy of the environment; the
        // strings stay valid because the child only execs or exits after this.
        for (const auto &setting : env)
            putenv(const_cast<char *>(setting.c_str()));
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

run_result finish_program(running_program process, const fs::path &scratch)
{
    int status = 0;
    if (waitpid(process, &status, 0) != process)
        throw std::runtime_error("cannot wait");
    // An exit gives its own status; a signal gives 128 plus the signal's number, so SIGTERM (15)
    // gives 143.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, read_bytes(scratch / "stdout.txt"), read_bytes(scratch / "stderr.txt")};
}

#endif

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const fs::path &cwd, const fs::path &scratch,
                       const std::vector<std::string> &env)
{
    // Starts and waits in one step, for tests that need not act while the program runs.
    return finish_program(start_program(program, args, cwd, scratch, env), scratch);
}

std::string case_name(const char *description)
{
    std::string name;
    // Every character that is not an ASCII letter or digit becomes an underscore, so "CR LF reads
    // as LF" becomes CR_LF_reads_as_LF. The unsigned char cast keeps isalnum defined for bytes
    // above 127.
    for (const char *p = description; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
    return name;
}

std::vector<std::string> test_paths(int argc, char **argv, const char *usage, int count)
{
    // The first argv entry is the test program itself, so count paths mean count + 1 entries; any
    // other number prints the usage and exits with 2.
    if (argc != count + 1) {
        (void)std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(2);
    }
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::string program_path(const std::string &given)
{
#ifdef _WIN32
    // Under Wine the build hands over a Unix path; Wine shows / as drive Z:.
    std::string windows = given[0] == '/' ? "Z:" + given : given;
    // For example, /build/prog becomes Z:\build\prog before it is made absolute.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return fs::absolute(windows).string();
#else
    // A relative name is resolved against the test's current folder, so the path still works when
    // the program is started in another cwd.
    return fs::absolute(given).string();
#endif
}
