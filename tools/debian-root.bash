# shellcheck shell=bash
# Fresh roots of a Debian release for CI, shared by tools/debian13-check and tools/package-check (sourced,
# run as root). Each release has a base made once with debootstrap from Debian's archive (minbase with
# make, git and ca-certificates) and kept, with the package cache, in VELKORAN_CI_CACHE
# (/var/cache/velkoran-ci/debianN); each run starts from a fresh copy of the base, the archives' addresses
# written into it. DEBIAN_MIRROR is the archive and DEBIAN_SECURITY_MIRROR the security archive (by
# default the ones this machine takes Debian from, else deb.debian.org's).

# The address of an archive (debian, debian-security) this machine takes Debian from, so that a machine
# restricted to its own mirror works too; deb.debian.org's when it names none.
debian_default_archive() {
    local name=$1 uri
    uri=$(sed -n "s|^URIs:[[:space:]]*\\([^[:space:]]*/$name\\)/*\$|\\1|p" /etc/apt/sources.list.d/*.sources \
        2>/dev/null | head -n 1)
    if [[ -z $uri ]]; then
        uri=$(sed -n "s|^deb[[:space:]]\\+\\(\\[[^]]*\\][[:space:]]\\+\\)\\?\\([^[:space:]]*/$name\\)/*[[:space:]].*|\\2|p" \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1)
    fi
    echo "${uri:-http://deb.debian.org/$name}"
}

# What of the base a run relies on; a base that lacks any of it (left unfinished, made by an older form of
# these scripts, changed by hand) is made again. The mark is the last step of making it.
debian_base_lacks() {
    local base=$1 version=$2 path
    for path in .velkoran-base usr/bin/make usr/bin/git usr/bin/apt-get usr/bin/setpriv usr/bin/unshare \
        usr/bin/umount usr/share/keyrings/debian-archive-keyring.gpg etc/ssl/certs/ca-certificates.crt \
        etc/apt/sources.list.d etc/apt/apt.conf.d/90velkoran-keep-packages; do
        if [[ ! -e $base/$path && ! -L $base/$path ]]; then
            echo "$path"
            return
        fi
    done
    if ! grep -qx "VERSION_ID=\"$version\"" "$base/etc/os-release" 2>/dev/null; then
        echo "Debian $version's etc/os-release"
    fi
}

# debian_fresh_root SUITE VERSION TOOL: takes the release's lock (descriptor 9: one run at a time on this
# machine, as they share the base and the root), makes the base when it lacks something, and a fresh root
# from it. Sets debian_root (the root) and debian_debs (the package cache a run mounts in).
debian_fresh_root() {
    local suite=$1 version=$2 tool=$3
    local cache=${VELKORAN_CI_CACHE:-/var/cache/velkoran-ci}/debian$version
    local base=$cache/base started=$SECONDS lacking
    local mirror=${DEBIAN_MIRROR:-$(debian_default_archive debian)}
    local security=${DEBIAN_SECURITY_MIRROR:-$(debian_default_archive debian-security)}
    debian_root=$cache/root
    debian_debs=$cache/debs
    mkdir -p "$cache" "$debian_debs/partial"
    exec 9>"$cache/lock"
    flock 9

    if ! command -v debootstrap >/dev/null; then
        echo "$tool: installing debootstrap"
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends debootstrap >/dev/null ||
            { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
                debootstrap >/dev/null; }
    fi

    lacking=$(debian_base_lacks "$base" "$version")
    if [[ -n $lacking ]]; then
        if [[ -d $base ]]; then
            echo "$tool: the base has no $lacking; making it again"
        fi
        echo "$tool: making the Debian $version base from $mirror"
        rm -rf "$base" "$base.new"
        debootstrap --variant=minbase --include=make,git,ca-certificates --cache-dir="$debian_debs" "$suite" \
            "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
            { tail -n 20 "$cache/debootstrap.log"; return 1; }
        rm -f "$base.new/etc/apt/sources.list"
        # The packages go to the shared cache, which each run mounts in.
        echo 'APT::Keep-Downloaded-Packages "true";' >"$base.new/etc/apt/apt.conf.d/90velkoran-keep-packages"
        rm -f "$base.new"/var/cache/apt/archives/*.deb
        touch "$base.new/.velkoran-base"
        mv "$base.new" "$base"
        echo "$tool: the base took $((SECONDS - started)) s"
    fi

    echo "$tool: a fresh Debian $version root from the base"
    rm -rf "$debian_root"
    cp -a "$base" "$debian_root"
    cp -L /etc/resolv.conf "$debian_root/etc/resolv.conf" 2>/dev/null || true
    # Written each run, so that another archive's address needs no new base.
    cat >"$debian_root/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
}

# debian_enter_root ROOT DEBS FOLDER...: in a mount namespace of the caller's own (the mounts go with it,
# however the run ends), makes ROOT the namespace's root with pivot_root, not chroot (the kernel gives a
# chrooted process no user namespace, which the script process's own root needs), with /proc, /dev, /sys,
# the package cache DEBS and each FOLDER at its own path; nothing else of this machine's is left in it.
debian_enter_root() {
    local root=$1 debs=$2 folder
    shift 2
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount --bind "$debs" "$root/var/cache/apt/archives"
    for folder in "$@"; do
        mkdir -p "$root$folder"
        mount --bind "$folder" "$root$folder"
    done
    mkdir -p "$root/.host"
    cd "$root"
    pivot_root . .host
    cd /
    umount --lazy /.host
    rmdir /.host
}
