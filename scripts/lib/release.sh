# What the release builds and their archives share, for scripts/package, the
# suites whose builds it packs (scripts/test-all) and the package checks:
#
#   . scripts/lib/release.sh
#   zel2_version ROOT                prints the version include/zel2.h declares
#   source_date_epoch ROOT           prints the time stamp of the sources
#   release_flags ROOT BUILD         sets release_cmake_args, the cmake -D
#                                    options of a Windows release build
#   release_preset_configure ROOT PRESET
#                                    configures a Windows preset's build so
#   reproducible_tar_xz ARCHIVE DIR  DIR (with its name) as a .tar.xz
#   reproducible_zip ARCHIVE DIR     DIR (with its name) as a .zip
#   source_archive ROOT OUT          OUT/zel2-VERSION.tar.xz, the sources
#   debian_packages ARCHIVE OUT WORK [test]
#                                    the Debian packages of a source archive,
#                                    built by dpkg-buildpackage in WORK, with
#                                    the tests run when "test" is given
#   debian_build_tree WORK VERSION   prints the build tree debian_packages
#                                    left in WORK
#   debian_symbols_check DEB SYMBOLS the exports of the library SYMBOLS names
#                                    (its first line) against SYMBOLS
#   windows_zips BUILD OUT NAME      the zip of a Windows build, and the zip
#                                    of its debug files
#
# Every archive is the same bytes for the same files: names sorted, every
# time stamp SOURCE_DATE_EPOCH, owner and group root (0), no extra fields,
# and fixed modes whatever the builder's umask: 0755 for folders and for
# files the owner may run, 0644 for the others.

# The one version, include/zel2.h's ZEL2_VERSION_MAJOR, _MINOR and _PATCH.
zel2_version() {
    local version
    version=$(sed -n 's/^#define ZEL2_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' "$1/include/zel2.h" | paste -sd.)
    [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "release: $1/include/zel2.h declares no version" >&2; return 1; }
    echo "$version"
}

# The sources' time stamp: the last commit's, or in a source archive (no git)
# the one recorded in .source-date-epoch when the archive was made.
source_date_epoch() {
    local root=$1 epoch
    if epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [[ $epoch =~ ^[0-9]+$ ]]; then
        echo "$epoch"
    elif [[ -f $root/.source-date-epoch ]] && epoch=$(<"$root/.source-date-epoch") && [[ $epoch =~ ^[0-9]+$ ]]; then
        echo "$epoch"
    else
        echo "release: no commit and no .source-date-epoch in $root" >&2
        return 1
    fi
}

# The cmake options of a Windows release build: PE files without a link time
# stamp, and the sources' time stamp. The build folder may lie anywhere, so
# the source and build folders are both mapped, the build folder last as it
# may lie inside the sources (the last map that matches wins): the binaries
# name ./src/... and build/... whichever folders they were built in. The PE
# hardening (DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA) is the linker's
# default, and the stack protector would need the GCC runtime's libssp. The
# Linux release is the Debian packages, built with Debian's flags
# (packaging/debian/rules).
release_flags() {
    local root=$1 build=$2 epoch maps
    epoch=$(source_date_epoch "$root") || return 1
    [[ $build == /* ]] || build=$PWD/$build
    maps="-ffile-prefix-map=$root=. -ffile-prefix-map=$build=build"
    release_cmake_args=(
        "-DCMAKE_C_FLAGS=$maps" "-DCMAKE_CXX_FLAGS=$maps"
        "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp" "-DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp"
        "-DCMAKE_MODULE_LINKER_FLAGS=-Wl,--no-insert-timestamp" "-DZEL2_SOURCE_DATE_EPOCH=$epoch")
}
# Configures the build of a Windows preset that scripts/package packs
# (windows-x86, windows-x64) with the release flags. Run by the suites that
# make these builds and again by scripts/package, with the same flags, so
# that the build is not made again.
release_preset_configure() {
    local root=$1 preset=$2
    case $preset in
        windows-x86 | windows-x64) ;;
        *) echo "release: $preset is not a Windows release build" >&2; return 1 ;;
    esac
    release_flags "$root" "$root/build/$preset" || return 1
    (cd "$root" && cmake --preset "$preset" "${release_cmake_args[@]}")
}

# Time stamps of DIR's files at SOURCE_DATE_EPOCH; modes 0755 for folders
# and for what the owner may run, 0644 for the rest, so that a build under a
# umask such as 0027 packs what every user can read and run.
_release_normalise() {
    local dir=$1
    : "${SOURCE_DATE_EPOCH:?release: SOURCE_DATE_EPOCH is not set}"
    chmod -R u+rw,go=u,go-w "$dir" && find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# ARCHIVE: DIR and everything in it, under DIR's name.
reproducible_tar_xz() {
    local archive=$1 dir=$2
    _release_normalise "$dir" || return 1
    (cd "$(dirname "$dir")" && LC_ALL=C tar --sort=name --format=pax --mtime="@$SOURCE_DATE_EPOCH" \
        --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
        --owner=0 --group=0 --numeric-owner -cf - "$(basename "$dir")") | xz -9 -T1 >"$archive"
}
reproducible_zip() {
    local archive=$1 dir=$2
    [[ $archive == /* ]] || archive=$PWD/$archive
    _release_normalise "$dir" || return 1
    rm -f "$archive"
    # -X: no extra fields (owners, further time stamps); times in UTC.
    (cd "$(dirname "$dir")" && find "$(basename "$dir")" -print | LC_ALL=C sort |
        TZ=UTC zip -q -X -9 -@ "$archive")
}

# OUT/zel2-VERSION.tar.xz, the sources: from a checkout, the tracked files
# alone, as the tree has them; otherwise the tree, without build folders. It
# records the sources' time stamp in .source-date-epoch, which a build from the
# archive takes (there is no git then). The same sources make the same bytes,
# so an archive that compares equal was made from the same sources.
source_archive() {
    local root=$1 out=$2 version work tree status
    : "${SOURCE_DATE_EPOCH:?release: SOURCE_DATE_EPOCH is not set}"
    [[ $out == /* ]] || out=$PWD/$out
    version=$(zel2_version "$root") && work=$(mktemp -d) || return 1
    tree=$work/zel2-$version
    mkdir "$tree" || { rm -rf "$work"; return 1; }
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$root" ls-files -z | (cd "$root" && tar --null --files-from=- --ignore-failed-read -cf -) |
            tar -xf - -C "$tree"
    else
        tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$tree"
    fi &&
        echo "$SOURCE_DATE_EPOCH" >"$tree/.source-date-epoch" &&
        reproducible_tar_xz "$out/zel2-$version.tar.xz" "$tree"
    status=$?
    rm -rf "$work"
    return $status
}

# The Debian packages of the source archive ARCHIVE (zel2-VERSION.tar.xz), the
# Debian way: the archive unpacked in WORK (emptied first), packaging/debian
# copied in as debian/ with a changelog made from CHANGELOG.md (whose newest
# release must be the header's version), and dpkg-buildpackage -us -uc -b:
# every binary package and its -dbgsym package. Without TEST the build has no
# tests (nocheck); with "test" it builds them and dh_auto_test runs them
# (CTest) before the packages are made. The .deb files go into OUT; the
# build's log is WORK/build.log.
debian_packages() {
    local archive=$1 out=$2 work=$3 test=${4:-} tree maintainer version
    : "${SOURCE_DATE_EPOCH:?release: SOURCE_DATE_EPOCH is not set}"
    [[ $out == /* ]] || out=$PWD/$out
    mkdir -p "$out" && rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd) &&
        tar -xJf "$archive" -C "$work" || return 1
    tree=$work/$(basename "$archive" .tar.xz)
    [[ -d $tree/packaging/debian ]] || { echo "release: $archive has no packaging/debian" >&2; return 1; }
    maintainer=$(sed -n 's/^Maintainer: //p' "$tree/packaging/debian/control")
    version=$(zel2_version "$tree") || return 1
    cp -R "$tree/packaging/debian" "$tree/debian" &&
        cmake -DINPUT="$tree/CHANGELOG.md" -DOUTPUT="$tree/debian/changelog" -DSOURCE=zel2 \
            "-DMAINTAINER=$maintainer" -DVERSION="$version" -P "$tree/cmake/debian/changelog.cmake" || return 1
    local environment=(DEB_BUILD_OPTIONS="parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
    [[ $test == test ]] ||
        environment=(DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS="nocheck parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
    # No git above the tree: the build takes its time stamp from SOURCE_DATE_EPOCH.
    if ! (cd "$tree" && env GIT_CEILING_DIRECTORIES="$work" "${environment[@]}" \
        dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
        tail -n 60 "$work/build.log" >&2
        echo "release: dpkg-buildpackage failed (log: $work/build.log)" >&2
        return 1
    fi
    mv "$work"/*.deb "$out/"
}

# The CMake build tree of debian_packages WORK (debhelper's obj-GNU_TYPE), the
# libraries of which the wheels and the .nupkg take.
debian_build_tree() {
    echo "$1/zel2-$2/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)"
}

# Checks the library in the package DEB against the committed symbols file
# SYMBOLS, whose first line names it by its SONAME (libzel2.so.0,
# libzel2host.so.0): dpkg-gensymbols -c4 fails on any symbol added, lost or
# changed.
debian_symbols_check() {
    local deb=$1 symbols=$2 work package version soname library status
    soname=$(awk 'NR == 1 { print $1 }' "$symbols")
    [[ $soname == *.so.* ]] || { echo "release: $symbols does not start with a SONAME" >&2; return 1; }
    work=$(mktemp -d) || return 1
    package=$(dpkg-deb -f "$deb" Package) && version=$(dpkg-deb -f "$deb" Version) &&
        dpkg-deb -x "$deb" "$work/root" || { rm -rf "$work"; return 1; }
    library=$(find "$work/root" -name "$soname.*" -type f | head -n 1)
    [[ -n $library ]] || { echo "release: no $soname.Y.Z in $deb" >&2; rm -rf "$work"; return 1; }
    (cd "$work" && dpkg-gensymbols -c4 -p"$package" -v"$version" -Proot -I"$symbols" -O"$work/symbols" -e"$library")
    status=$?
    rm -rf "$work"
    return $status
}

# The Windows zips of the build BUILD in OUT: NAME.zip, the install without
# its debug files, and NAME-debug.zip, the debug files alone, in the same
# folders (bin/.debug/, sim/.debug/, trace/.debug/): unpacked over the first,
# they sit where the binaries' .gnu_debuglink has debuggers look.
windows_zips() {
    local build=$1 out=$2 name=$3 work folder
    [[ $out == /* ]] || out=$PWD/$out
    work=$(mktemp -d) || return 1
    if ! cmake --install "$build" --prefix "$work/main/$name" >"$work/install.log" 2>&1; then
        cat "$work/install.log" >&2
        rm -rf "$work"
        return 1
    fi
    mkdir -p "$work/debug/$name" || return 1
    while IFS= read -r -d '' folder; do
        folder=${folder#"$work/main/$name/"}
        mkdir -p "$work/debug/$name/$(dirname "$folder")" &&
            mv "$work/main/$name/$folder" "$work/debug/$name/$folder" || { rm -rf "$work"; return 1; }
    done < <(find "$work/main/$name" -type d -name .debug -print0)
    reproducible_zip "$out/$name.zip" "$work/main/$name" &&
        reproducible_zip "$out/$name-debug.zip" "$work/debug/$name"
    local status=$?
    rm -rf "$work"
    return $status
}
