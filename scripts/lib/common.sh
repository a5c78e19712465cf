# Shared by the scripts: installing missing Debian packages and configuring a build.
# shellcheck shell=bash

PLIX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Installs the packages listed in the given files (one per line, '#' comments) that are
# not installed yet. Runs apt-get only when something is missing.
plix_install_packages() {
    local wanted=() missing=() file package
    for file in "$@"; do
        while read -r package; do
            package=${package%%#*}
            package=${package//[[:space:]]/}
            [ -n "$package" ] && wanted+=("$package")
        done <"$file"
    done
    for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
}

# plix_configure DIR [cmake options...]: (re)configures; cheap when nothing changed.
plix_configure() {
    local dir=$1
    shift
    cmake -S "$PLIX_ROOT" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
}

# plix_build DIR [targets...]: builds incrementally with both cores.
plix_build() {
    local dir=$1
    shift
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$dir" -j2 "${targets[@]}"
}

# Qt wants a private runtime folder; one per user is made once and reused by every run.
plix_runtime_dir() {
    if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
        XDG_RUNTIME_DIR=/tmp/plix-runtime-$(id -u)
        mkdir -p -m 700 "$XDG_RUNTIME_DIR"
        if [ ! -O "$XDG_RUNTIME_DIR" ]; then
            XDG_RUNTIME_DIR=$(mktemp -d /tmp/plix-runtime.XXXXXX)
        fi
        chmod 700 "$XDG_RUNTIME_DIR"
        export XDG_RUNTIME_DIR
    fi
}
