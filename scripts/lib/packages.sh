# The package step that scripts/test-all and scripts/run-main-job share:
# on Debian, installs what is missing of the packages named (as root; otherwise
# names them and how to install them, and fails).
#
#   . scripts/lib/packages.sh
#   install_packages PACKAGE... || exit 2

install_packages() {
    if ! command -v dpkg-query >/dev/null; then
        echo "note: not a Debian system, packages are not checked" >&2
        return 0
    fi
    local missing=() package
    for package in $(printf '%s\n' "$@" | sort -u); do
        if ! dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^ii'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local need_i386=no
    case " ${missing[*]}" in *":i386"*)
        dpkg --print-foreign-architectures | grep -qx i386 || need_i386=yes ;;
    esac
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them as root:" >&2
        [ $need_i386 = yes ] && echo "  dpkg --add-architecture i386" >&2
        echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
        return 2
    fi
    echo "== installing: ${missing[*]}"
    if [ $need_i386 = yes ]; then dpkg --add-architecture i386 || return 2; fi
    DEBIAN_FRONTEND=noninteractive apt-get update || return 2
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" || return 2
}

# A build's own needs on Debian, the one list that scripts/test-all (every
# suite adds only what it needs beyond it), scripts/run-main-job, README.md and
# the source package's Build-Depends (packaging/debian/control, checked by
# tests/package/check-as-packager) name: the compiler and CMake, GoogleTest,
# Python 3 and jsonschema for the tests, CLI11, nlohmann-json and toml++ for
# the tool, help2man for its man page, pkg-config for the install's test.
# Google Benchmark (libbenchmark-dev) is optional: without it the benchmarks
# are left out.
build_depends="cmake make g++ pkg-config libgtest-dev python3 python3-jsonschema libcli11-dev nlohmann-json3-dev libtomlplusplus-dev help2man"
