# Sourced by every stage: strict shell, the project's root as the current
# folder, and what several stages share.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
export DEBIAN_FRONTEND=noninteractive

# The release that the packages record: the changelog's newest entry.
version=$(sed -n '1s/^listsift (\([^)]*\)).*/\1/p' doc/changelog)
released=$(sed -n 's/^ -- .*>  //p' doc/changelog | head -n 1)

# The tests of the cross-built programs start them themselves, so the kernel
# must hand the target's programs to qemu: binfmt_misc mounted and qemu's
# handlers enabled, which a machine without a service manager may lack.
enable_qemu() { # ARCH...
    if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    fi
    for arch in "$@"; do
        update-binfmts --enable "qemu-$arch" 2>/dev/null || true
        test "$(head -n 1 "/proc/sys/fs/binfmt_misc/qemu-$arch")" = enabled
    done
}

# Debian's checker: no error and no warning. Of the informational tags only
# hardening-no-fortify-functions may stay: every fread of the program is
# either proven safe by the compiler or reads into a buffer whose size only
# the running program knows, so none is left to fortify.
check_lintian() { # DEB OUTPUT
    lintian --fail-on error,warning --display-info --pedantic "$1" | tee "$2"
    if grep -v '^I: listsift: hardening-no-fortify-functions ' "$2"; then
        echo "lintian: tags other than the expected one"; exit 1
    fi
}

# The README's commands are run as they stand, copied from it: each is the
# indented block after a line "<!-- ci: NAME -->".
readme_command() { # NAME
    awk -v mark="<!-- ci: $1 -->" '$0 == mark { found = 1; next }
        found && /^    / { print substr($0, 5); next } found { exit }' README.md
}
run_readme() { # NAME, from the folder it is to run in
    command=$(cd "$root" && readme_command "$1")
    if [ -z "$command" ]; then
        echo "README.md: no command marked $1"; exit 1
    fi
    printf "README.md's command (%s): %s\n" "$1" "$command"
    sh -ec "$command"
}
