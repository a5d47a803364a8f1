#!/bin/bash
# Publishes a release folder to an update site served by deploy/nginx/vornik-update-locations.conf:
#
#   deploy/publish.sh [options] RELEASE_FOLDER SITE_ROOT PUBLIC_URL
#
#   RELEASE_FOLDER  the files exactly as they are to be installed (subfolders included)
#   SITE_ROOT       the nginx root of the update site; made when missing
#   PUBLIC_URL      the URL at which clients reach SITE_ROOT's files: this server's, or the CDN's that pulls from it
#
#   --id ID           release name (letters, digits, ".", "_", "-"); default: the UTC time, e.g. 20240131-120000
#   --code-page N     ANSI code page of the clients, for the manifest tool (default 936)
#   --keep N          published releases kept besides the current one, for clients still fetching them (default 3)
#   --tool PROGRAM    the manifest tool; default: $VORNIK_MANIFEST, vornik-manifest on PATH, or this tree's build
#   --check FOLDER    publish only if the manifest tool's --check against this installed folder (a copy of a
#                     user's installation) finds no problem; repeatable
#
# The release is copied into SITE_ROOT/.staging/ID, its manifest written there (the tool refuses names the
# updater would mishandle), gzip copies made where they are at least 10% smaller, and the folder moved to
# SITE_ROOT/releases/ID. Only then is SITE_ROOT/current switched to it, by renaming a new link over the old one:
# nginx serves either the old manifest or the new one, and a manifest only ever names files already in place.
set -euo pipefail

usage() {
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
    exit 2
}
fail() {
    echo "publish: $*" >&2
    exit 1
}

id=$(date -u +%Y%m%d-%H%M%S)
code_page=936
keep=3
tool=${VORNIK_MANIFEST:-}
checks=()
positional=()
while (($#)); do
    case $1 in
    --id) id=${2:?}; shift 2 ;;
    --code-page) code_page=${2:?}; shift 2 ;;
    --keep) keep=${2:?}; shift 2 ;;
    --tool) tool=${2:?}; shift 2 ;;
    --check) checks+=("${2:?}"); shift 2 ;;
    -h | --help) usage ;;
    -*) echo "publish: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
    esac
done
((${#positional[@]} == 3)) || usage
release=${positional[0]}
site=${positional[1]}
public_url=${positional[2]%/}

[[ $id =~ ^[A-Za-z0-9_-][A-Za-z0-9._-]*$ ]] || fail "release id '$id': use letters, digits, '.', '_', '-'"
[[ $keep =~ ^[0-9]+$ ]] || fail "--keep takes a number"
[[ -d $release ]] || fail "not a folder: $release"
if [[ -z $tool ]]; then
    here=$(dirname "$(realpath "$0")")/..
    for candidate in "$(command -v vornik-manifest || true)" \
        "$here/build/native-release/tools/manifest_tool/vornik-manifest" \
        "$here/build/native/tools/manifest_tool/vornik-manifest"; do
        [[ -n $candidate && -x $candidate ]] && { tool=$candidate; break; }
    done
    [[ -n $tool ]] || fail "no manifest tool: build it (cmake --preset native-release && cmake --build build/native-release --target vornik-manifest) or pass --tool"
fi

# gzip_static answers a request for X with X.gz when that file exists: a release holding both would corrupt X.
while IFS= read -r -d '' compressed; do
    [[ -e ${compressed%.gz} ]] && fail "the release holds both ${compressed%.gz} and $compressed; the server would send the second for the first"
done < <(find "$release" -type f -name '*.gz' -print0)

mkdir -p "$site/releases" "$site/.staging"
[[ -e $site/releases/$id ]] && fail "release $id is already published"
stage=$site/.staging/$id
rm -rf "$stage"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/files"
cp -RL "$release/." "$stage/files/"
chmod -R a+rX "$stage"

"$tool" --code-page "$code_page" --output "$stage/manifest.xml" "$stage/files" "$public_url/releases/$id/files/" ||
    fail "no release published"
for installed in "${checks[@]}"; do
    echo "publish: as the updater in $installed would see it:"
    "$tool" --code-page "$code_page" --check "$stage/manifest.xml" --installed "$installed" ||
        fail "no release published: the check against $installed found problems"
done

# Compressed copies for gzip_static, kept where they save at least a tenth. The release holds no X.gz beside an X
# (refused above), so every X.gz beside an X is one made here.
{ find "$stage/files" -type f ! -name '*.gz' -print0; printf '%s\0' "$stage/manifest.xml"; } |
    xargs -0 -r gzip -9 -n -k --
declare -A size
while IFS=$'\t' read -r -d '' bytes path; do
    size[$path]=$bytes
done < <(find "$stage" -type f -printf '%s\t%p\0')
for path in "${!size[@]}"; do
    # Sizes are taken out before the arithmetic, in which bash before 5.2 expands a subscript (a file name) twice.
    packed=${size[$path]}
    full=${size[${path%.gz}]:-}
    if [[ $path == *.gz && -n $full ]] && ((packed * 10 > full * 9)); then
        rm -f -- "$path"
    fi
done
chmod -R a+rX "$stage"
sync -f "$stage"

mv -T "$stage" "$site/releases/$id"
trap - EXIT
ln -sfn "releases/$id" "$site/.current.new"
mv -T "$site/.current.new" "$site/current"
echo "publish: $id is current ($(find "$site/releases/$id/files" -type f ! -name '*.gz' | wc -l) files)"

# Older releases stay for clients that fetched their manifest a moment ago; the oldest beyond --keep go.
mapfile -t older < <(cd "$site/releases" && ls -1dt -- */ | sed 's#/$##' | grep -vxF -- "$id")
for old in "${older[@]:keep}"; do
    rm -rf -- "${site:?}/releases/$old"
    echo "publish: removed release $old"
done
