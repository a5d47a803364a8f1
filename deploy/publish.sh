#!/bin/bash
# Publishes releases to an update site served by deploy/nginx, to every machine or first to a share of them:
#
#   deploy/publish.sh [options] RELEASE_FOLDER SITE_ROOT PUBLIC_URL   publish a release; it becomes current
#   deploy/publish.sh --stage ID --percent P [options] RELEASE_FOLDER SITE_ROOT PUBLIC_URL
#                                       publish a release as ID to P % of the machines; the others keep the current one
#   deploy/publish.sh --percent P SITE_ROOT      offer the staged release to P % of the machines (widening only adds)
#   deploy/publish.sh --promote SITE_ROOT        the staged release becomes current for every machine
#   deploy/publish.sh --halt SITE_ROOT           the staged release is offered to nobody; its machines go back
#   deploy/publish.sh --rollback ID SITE_ROOT    an earlier release, still published, becomes current for every
#                                                machine; a stage, if any, is halted
#   deploy/publish.sh --resign SITE_ROOT --sign KEYFILE [--expires DURATION]
#                                                sign the manifests offered again, with a new serial and expiry
#   deploy/publish.sh --status SITE_ROOT         what is offered to whom
#
#   RELEASE_FOLDER  the files exactly as they are to be installed (subfolders included)
#   SITE_ROOT       the nginx root of the update site; made when missing
#   PUBLIC_URL      the URL at which clients reach SITE_ROOT's files: this server's, or the CDN's that pulls from it
#   P               0 to 100, with up to two decimals; machines without a "mac" always get the current release
#
#   --id ID           release name (letters, digits, ".", "_", "-"); default: the UTC time, e.g. 20240131-120000
#   --code-page N     ANSI code page of the clients, for the manifest tool (default 936)
#   --keep N          published releases kept besides the current and the staged one (default 3)
#   --tool PROGRAM    the manifest tool; default: $VORNIK_MANIFEST, vornik-manifest on PATH, or this tree's build
#   --check FOLDER    publish only if the manifest tool's --check against this installed folder (a copy of a
#                     user's installation) finds no problem; repeatable
#   --sign KEYFILE    sign every manifest offered, each with a serial above any this site issued (SITE_ROOT/.serial);
#                     once a site signs, every switch needs it
#   --expires DURATION  signed manifests expire after N days, hours or minutes (30d, 12h, 90m); kept for later switches
#
# A release is copied into SITE_ROOT/.staging/ID, its manifest written there (the tool refuses names the updater
# would mishandle), gzip copies made where they are at least 10% smaller, and the folder moved to
# SITE_ROOT/releases/ID. Every switch then writes the manifests to offer into a new folder SITE_ROOT/offers/N and
# only after that replaces SITE_ROOT/rollout.json, which names that folder, the stage and its share, by a rename:
# nginx answers each query wholly from the old state or wholly from the new one, and a manifest only ever names
# files already in place.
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
action=publish
stage_id=
new_percent=
sign_key=
expires=
while (($#)); do
    case $1 in
    --id) id=${2:?}; shift 2 ;;
    --code-page) code_page=${2:?}; shift 2 ;;
    --keep) keep=${2:?}; shift 2 ;;
    --tool) tool=${2:?}; shift 2 ;;
    --check) checks+=("${2:?}"); shift 2 ;;
    --stage) stage_id=${2:?}; shift 2 ;;
    --rollback) action=rollback; id=${2:?}; shift 2 ;;
    --percent) new_percent=${2:?}; shift 2 ;;
    --sign) sign_key=${2:?}; shift 2 ;;
    --expires) expires=${2:?}; shift 2 ;;
    --promote | --halt | --resign | --status) action=${1#--}; shift ;;
    -h | --help) usage ;;
    -*) echo "publish: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
    esac
done

if [[ $action == publish && -n $stage_id ]]; then
    [[ -n $new_percent ]] || fail "--stage needs --percent"
    action=stage
    id=$stage_id
elif [[ $action == publish && -n $new_percent ]]; then
    action=percent
elif [[ -n $stage_id || -n $new_percent ]]; then
    usage
fi
case $action in
publish | stage) ((${#positional[@]} == 3)) || usage; site=${positional[1]} ;;
*) ((${#positional[@]} == 1)) || usage; site=${positional[0]} ;;
esac

[[ $id =~ ^[A-Za-z0-9_-][A-Za-z0-9._-]*$ ]] || fail "release id '$id': use letters, digits, '.', '_', '-'"
[[ $keep =~ ^[0-9]+$ ]] || fail "--keep takes a number"
if [[ -n $new_percent ]]; then
    [[ $new_percent =~ ^(100(\.0{1,2})?|[0-9]{1,2}(\.[0-9]{1,2})?)$ ]] ||
        fail "--percent takes 0 to 100 with up to two decimals, not '$new_percent'"
    # As a JSON number: no leading zeros.
    new_percent=$(sed -E 's/^0+([0-9])/\1/' <<<"$new_percent")
fi
[[ -z $expires || $expires =~ ^[1-9][0-9]*[dhm]$ ]] ||
    fail "--expires takes a number followed by d, h or m, not '$expires'"
[[ -z $sign_key || -r $sign_key ]] || fail "cannot read the signing key $sign_key"
[[ $action != resign || -n $sign_key ]] || fail "--resign needs --sign KEYFILE"

find_tool() {
    [[ -n $tool ]] && return
    local here candidate
    here=$(dirname "$(realpath "$0")")/..
    for candidate in "$(command -v vornik-manifest || true)" \
        "$here/build/native-release/tools/manifest_tool/vornik-manifest" \
        "$here/build/native/tools/manifest_tool/vornik-manifest"; do
        [[ -n $candidate && -x $candidate ]] && { tool=$candidate; return; }
    done
    fail "no manifest tool: build it (cmake --preset native-release && cmake --build build/native-release --target vornik-manifest) or pass --tool"
}

# The rollout state, as the last switch wrote it: one key a line, values without quotes or commas inside.
state_value() {
    sed -nE "s/^  \"$1\": \"?([^\",]*)\"?,?$/\1/p" "$site/rollout.json"
}
read_state() {
    generation=0 current='' staged='' percent=0 signed=false
    if [[ -e $site/rollout.json ]]; then
        generation=$(state_value generation)
        current=$(state_value current)
        staged=$(state_value staged)
        percent=$(state_value percent)
        signed=$(state_value signed)
        [[ -n $expires ]] || expires=$(state_value expires)
    elif [[ -L $site/current ]]; then
        # Published before rollouts: the first switch writes the state.
        current=$(basename "$(readlink "$site/current")")
    fi
}

# Signed manifests take the site's next serial, stored before the manifest can be offered, so that no serial is
# ever issued twice, even by a switch that fails half-way.
next_serial() {
    local last=0
    [[ -e $site/.serial ]] && last=$(<"$site/.serial")
    [[ $last =~ ^[0-9]+$ ]] || fail "$site/.serial does not hold a serial: '$last'"
    serial=$((last + 1))
    echo "$serial" >"$site/.serial.new"
    sync -f "$site/.serial.new"
    mv -T "$site/.serial.new" "$site/.serial"
}
signing_options() {
    next_serial
    sign_options=(--sign "$sign_key" --serial "$serial")
    [[ -z $expires ]] || sign_options+=(--expires "$expires")
}

# Gzip copies for gzip_static, kept where they save at least a tenth. Only for files without an X.gz beside them:
# every X.gz beside an X is then one made here.
compress() {
    local folder=$1 path packed full
    find "$folder" -type f ! -name '*.gz' -print0 | xargs -0 -r gzip -9 -n -k --
    declare -A size
    while IFS=$'\t' read -r -d '' packed path; do
        size[$path]=$packed
    done < <(find "$folder" -type f -printf '%s\t%p\0')
    for path in "${!size[@]}"; do
        # Sizes are taken out before the arithmetic, in which bash before 5.2 expands a subscript (a file name) twice.
        packed=${size[$path]}
        full=${size[${path%.gz}]:-}
        if [[ $path == *.gz && -n $full ]] && ((packed * 10 > full * 9)); then
            rm -f -- "$path"
        fi
    done
}

# One manifest to offer: the release's own, or, on a signing site, a copy signed afresh with the next serial.
offer_manifest() {
    local release_id=$1 out=$2
    if [[ -n $sign_key ]]; then
        signing_options
        "$tool" resign "$site/releases/$release_id/manifest.xml" -o "$out" "${sign_options[@]}" ||
            fail "the manifest of $release_id could not be signed; nothing switched"
    else
        cp -- "$site/releases/$release_id/manifest.xml" "$out"
    fi
}

# Offers CURRENT to every machine and STAGED (when not empty) to PERCENT % of them, in one rename.
switch_to() {
    local to_current=$1 to_staged=$2 to_percent=$3
    [[ -n $sign_key ]] && find_tool
    local next=$((generation + 1))
    local folder=$site/.staging/.offer-$next # release ids never start with "."
    rm -rf "$folder"
    mkdir -p "$folder" "$site/offers"
    offer_manifest "$to_current" "$folder/current.xml"
    [[ -z $to_staged ]] || offer_manifest "$to_staged" "$folder/staged.xml"
    compress "$folder"
    chmod -R a+rX "$folder"
    sync -f "$folder"
    rm -rf "$site/offers/$next"
    mv -T "$folder" "$site/offers/$next"

    local new_signed=false
    [[ -n $sign_key ]] && new_signed=true
    cat >"$site/.rollout.json.new" <<EOF
{
  "generation": $next,
  "offer": "offers/$next",
  "current": "$to_current",
  "staged": "$to_staged",
  "percent": $to_percent,
  "signed": $new_signed,
  "expires": "$expires"
}
EOF
    chmod a+r "$site/.rollout.json.new"
    sync -f "$site/.rollout.json.new"
    mv -T "$site/.rollout.json.new" "$site/rollout.json"
    ln -sfn "releases/$to_current" "$site/.current.new"
    mv -T "$site/.current.new" "$site/current"
    generation=$next current=$to_current staged=$to_staged percent=$to_percent

    # A query takes the state and its manifest within microseconds; a few earlier offers are plenty for any
    # that read the state just before this switch.
    local old
    for old in "$site"/offers/*; do
        [[ $(basename "$old") =~ ^[0-9]+$ ]] && (($(basename "$old") <= next - 4)) && rm -rf -- "$old"
    done
    return 0
}

status() {
    if [[ -z $current ]]; then
        echo "publish: nothing published yet"
    elif [[ -z $staged ]]; then
        echo "publish: $current is current for every machine"
    else
        echo "publish: $staged is staged to $percent % of the machines; $current is current for the others"
    fi
}

publish_release() {
    [[ -d $release ]] || fail "not a folder: $release"
    find_tool
    # gzip_static answers a request for X with X.gz when that file exists: a release holding both would corrupt X.
    local compressed
    while IFS= read -r -d '' compressed; do
        [[ -e ${compressed%.gz} ]] && fail "the release holds both ${compressed%.gz} and $compressed; the server would send the second for the first"
    done < <(find "$release" -type f -name '*.gz' -print0)

    [[ -e $site/releases/$id ]] && fail "release $id is already published"
    local incoming=$site/.staging/$id
    rm -rf "$incoming"
    trap 'rm -rf "$incoming"' EXIT
    mkdir -p "$incoming/files"
    cp -RL "$release/." "$incoming/files/"
    chmod -R a+rX "$incoming"

    sign_options=()
    [[ -z $sign_key ]] || signing_options
    "$tool" --code-page "$code_page" --output "$incoming/manifest.xml" "$incoming/files" \
        "$public_url/releases/$id/files/" "${sign_options[@]}" || fail "no release published"
    local installed check_options=()
    [[ -z $sign_key || ! -e $sign_key.pub ]] || check_options=(--public-key "$sign_key.pub")
    for installed in "${checks[@]}"; do
        echo "publish: as the updater in $installed would see it:"
        "$tool" --code-page "$code_page" --check "$incoming/manifest.xml" --installed "$installed" \
            "${check_options[@]}" ||
            fail "no release published: the check against $installed found problems"
    done

    compress "$incoming"
    chmod -R a+rX "$incoming"
    sync -f "$incoming"
    mv -T "$incoming" "$site/releases/$id"
    trap - EXIT
}

# Older releases stay for clients that fetched their manifest a moment ago; the oldest beyond --keep go.
prune_releases() {
    local older old
    mapfile -t older < <(cd "$site/releases" && ls -1dt -- */ | sed 's#/$##' |
        grep -vxF -e "$current" -e "${staged:-$current}")
    for old in "${older[@]:keep}"; do
        rm -rf -- "${site:?}/releases/$old"
        echo "publish: removed release $old"
    done
}

[[ $action == status || -d $site ]] || mkdir -p "$site"
[[ -d $site ]] || fail "no site at $site"
# One publisher at a time: each step reads the state the one before it wrote.
exec {lock}>"$site/.lock"
flock -w 600 "$lock" || fail "another publish on $site did not finish within 10 minutes"
read_state
if [[ $signed == true && -z $sign_key && $action != status ]]; then
    fail "this site's manifests are signed, and the updaters refuse unsigned ones: give --sign KEYFILE"
fi

case $action in
publish | stage)
    release=${positional[0]}
    public_url=${positional[2]%/}
    if [[ $action == stage ]]; then
        [[ -n $current ]] || fail "nothing is current yet: publish a release to every machine first"
        [[ -z $staged ]] || fail "$staged is staged already: --promote or --halt it first"
    fi
    mkdir -p "$site/releases" "$site/.staging"
    publish_release
    if [[ $action == stage ]]; then
        switch_to "$current" "$id" "$new_percent"
    else
        switch_to "$id" "$staged" "$percent"
    fi
    echo "publish: $id is published ($(find "$site/releases/$id/files" -type f ! -name '*.gz' | wc -l) files)"
    prune_releases
    ;;
percent)
    [[ -n $staged ]] || fail "no release is staged"
    switch_to "$current" "$staged" "$new_percent"
    ;;
promote)
    [[ -n $staged ]] || fail "no release is staged"
    switch_to "$staged" "" 0
    ;;
halt)
    [[ -n $staged ]] || fail "no release is staged"
    halted=$staged
    switch_to "$current" "" 0
    echo "publish: $halted is halted; the machines that installed it are offered $current again"
    ;;
rollback)
    [[ -d $site/releases/$id ]] || fail "release $id is not published (any more)"
    switch_to "$id" "" 0
    ;;
resign)
    [[ -n $current ]] || fail "nothing is published"
    switch_to "$current" "$staged" "$percent"
    ;;
status) ;;
esac
status
