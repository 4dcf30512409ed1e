#!/usr/bin/env bash
# The docs check: runs the shell blocks of README.md and docs/*.md as a
# newcomer would type them, and fails on the first one that fails, naming the
# document, the line and the command.
#
# Which blocks run: fenced blocks tagged ```sh, unless the line just before
# the opening fence is `<!-- excerpt: <reason> -->` (a long run, Windows
# only, a display, ...). Every other block carries its own tag (c, cpp,
# python, cmake, json, text); a transcript (commands after `$ ` with their
# output) is tagged console and is never run, so it carries the excerpt
# marker too. An untagged fence or an indented code block fails the check,
# so that each block says what it is.
#
# How they run: each document gets a fresh scratch copy of the repository's
# files (what git lists) in a temporary directory, in which build/main is a
# link to an existing build tree (and build/fuzz, build/mingw to the fuzz and
# Windows trees where they were built), so no block waits for a rebuild. The
# blocks of one document run in document order in one bash (set -e and
# pipefail), as if typed into one terminal at the repository's root: a cd, a
# variable or a background job carries over to the next block. The
# environment is a fresh login's (the system's PATH only; HOME and TMPDIR in
# the scratch directory). Each block may take OSTRILAN_DOCS_BLOCK_SECONDS
# (default 60). Everything runs in a private network namespace (unshare -n,
# loopback up), since the blocks use port 8889 (where none can be made, as
# in some containers, on the machine's loopback if the port is free, with a
# warning). What a document leaves running (a service started in a session
# of its own) is ended by its process id when the document ends, and named.
# Each document's output goes to a log; a failure shows its last lines and
# keeps the scratch directory, and says where.
#
# Usage: [OSTRILAN_DOCS="README.md docs/x.md"] scripts/check-docs.sh [BUILD]
#   OSTRILAN_DOCS: the documents to check (all of them by default).
#   OSTRILAN_DOCS_KEEP=1: keep the scratch copies and the logs.
#   BUILD: the tree that build/main stands for; by default build/main when it
#   was built (scripts/main-job.sh), else build/test-release (scripts/test-all.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
limit=${OSTRILAN_DOCS_BLOCK_SECONDS:-60}

if [[ -z ${OSTRILAN_DOCS_NAMESPACE:-} ]]; then
  # What the blocks use (jq, pip, ip), installed before the namespace cuts the network off.
  "$root/scripts/install-dependencies.sh" --docs
  export OSTRILAN_DOCS_NAMESPACE=1
  # As root a network namespace of its own; otherwise in a user namespace.
  flags=-n
  [[ $EUID -eq 0 ]] || flags=-rn
  if unshare "$flags" true 2>/dev/null; then
    exec unshare "$flags" bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
  fi
  # A container without the right to make one: the machine's loopback, then,
  # as the suite's own port-8889 tests use it, if nobody is on the port.
  if "$root/scripts/port-8889-busy.sh"; then
    echo "check-docs: no network namespace to be had (unshare $flags refused) and 127.0.0.1:8889 is taken" >&2
    exit 1
  fi
  echo "check-docs: no network namespace to be had (unshare $flags refused); using the machine's loopback" >&2
fi

build=${1:-}
if [[ -z $build ]]; then
  for candidate in "$root/build/main" "$root/build/test-release"; do
    if [[ -x $candidate/tools/ostrilan/ostrilan ]]; then build=$candidate && break; fi
  done
fi
if [[ -z $build || ! -x $build/tools/ostrilan/ostrilan ]]; then
  echo "check-docs: no build tree with tools/ostrilan/ostrilan (${build:-build/main or build/test-release});" \
    "run scripts/main-job.sh or scripts/test-all.sh first" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
fuzz_tree=$root/build/fuzz
fuzz_note="is $fuzz_tree"
[[ -d $fuzz_tree ]] || fuzz_note="is missing (scripts/fuzz-smoke.sh builds it)"
mingw_tree=
mingw_note="is missing (scripts/test-windows.sh builds it)"
for candidate in "$root/build/mingw" "$root/build/test-mingw"; do
  if [[ -f $candidate/bin/OstrilanDriverAPI.dll ]]; then mingw_tree=$candidate mingw_note="is $candidate" && break; fi
done

work=$(mktemp -d)
logs=$work/logs
mkdir -p "$logs"
keep_work=${OSTRILAN_DOCS_KEEP:-0}
cleanup() { ((keep_work)) || rm -rf "$work"; }
trap cleanup EXIT

# The repository's files once, as an archive each document unpacks.
(
  cd "$root"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
      tar --null --no-recursion -T - -cf "$work/tree.tar"
  else
    tar --exclude=./build --exclude=./.git -cf "$work/tree.tar" .
  fi
)

# The functions the blocks run between: a block's start says where it is and
# when it began (the watch below bounds its time), a failed command names
# itself, and the last line says the document ran to its end.
cat >"$work/blocks.sh" <<'EOF'
set -e -o pipefail
echo $$ >"$__docs_state/pid"
__begin() {
  echo "$1 $EPOCHSECONDS" >"$__docs_state/current"
  __docs_began=$EPOCHREALTIME
  echo "#### the block at line $1"
}
__end() { echo "#### $(awk -v a="$__docs_began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"; }
__done() { : >"$__docs_state/done"; }
trap 'echo "$? $LINENO $BASH_COMMAND" >>"$__docs_state/failure"' ERR
EOF

# Writes the document's blocks as a script whose line N is line N of the
# document (glue on the fence lines), so that a failing command's line number
# is the document's. Prints "RUN EXCERPTS"; problems go to standard error.
extract() {  # <document> <script>
  awk -v script="$2" '
    function problem(text) { printf "%s:%d: %s\n", FILENAME, FNR, text > "/dev/stderr"; bad = 1 }
    {
      out = ""
      if (fence) {
        if ($0 ~ /^```[ \t]*$/) { fence = 0; if (run) out = "__end" }
        else if (run) out = $0
      } else if ($0 ~ /^```/) {
        fence = 1
        tag = substr($0, 4); sub(/[ \t].*$/, "", tag)
        excerpt = previous ~ /^<!-- excerpt: [^ ].*-->[ \t]*$/
        if (tag == "") problem("a code block without a language tag (sh, c, cpp, python, cmake, text, ...)")
        if (tag == "bash" || tag == "shell" || tag == "shell-session") problem("tag a shell block sh, a transcript console")
        if (excerpt && tag != "sh" && tag != "console") problem("an excerpt marker before a " tag " block")
        if (tag == "console" && !excerpt) problem("a transcript (console) is not run: mark it <!-- excerpt: reason -->")
        run = tag == "sh" && !excerpt
        if (excerpt) excerpts++
        if (run) { blocks++; out = "__begin " FNR }
      } else {
        if ($0 ~ /^[ \t]+```/) problem("an indented fence: fences start at the line'"'"'s start, also in a list")
        if ($0 ~ /^ *([-*]|[0-9]+\.) /) list = 1
        else if ($0 ~ /^[^ ]/) list = 0
        if ($0 ~ /^    +[^ ]/ && previous ~ /^[ \t]*$/ && !list)
          problem("an indented code block; fence it with a language tag")
        if (previous ~ /^<!-- excerpt:/) problem("the excerpt marker on the line before is not followed by a fence")
      }
      print out > script
      previous = $0
    }
    END {
      if (fence) problem("a code block that does not end")
      printf "%d %d\n", blocks, excerpts
      exit bad
    }' "$1"
}

# What a document left running: the members of its shell's process group
# (background jobs), and every process whose working directory is inside its
# scratch directory (a service started in a session of its own).
leftovers() {  # <process group> <scratch directory>
  {
    find /proc -mindepth 2 -maxdepth 2 -name cwd \( -lname "$2" -o -lname "$2/*" \) -printf '%h\n'
    ps -eo pid=,pgid= | awk -v group="$1" '$2 == group { print "/proc/" $1 }'
  } 2>/dev/null | sed -n 's|^/proc/\([0-9][0-9]*\)$|\1|p' | sort -u
}

# Ends them by their process ids, after a second's grace for a service
# that was asked to terminate and is on its way out.
end_leftovers() {  # <process group> <scratch directory>
  local ended=0 process left _
  for _ in {1..10}; do
    left=$(leftovers "$@")
    [[ -z $left ]] && return 0
    sleep 0.1
  done
  local names
  # shellcheck disable=SC2086  # one id per word
  names=$(ps -o comm= -p "$(echo $left | tr ' ' ,)" 2>/dev/null | sort | uniq -c | awk '{ print $2 " x" $1 }' | paste -sd, -)
  for process in $left; do
    if kill -KILL "$process" 2>/dev/null; then ended=$((ended + 1)); fi
  done
  ((ended == 0)) || echo "      (ended $ended process(es) it left running: $names)"
}

# Runs one document's blocks; 0 when all of them ran.
check_document() {  # <document, relative to the root>
  local document=$1 name=${1//\//_} scratch state script started
  scratch=$work/$name
  state=$work/$name.state
  script=$work/$name.blocks
  mkdir -p "$scratch/build" "$scratch/.home" "$scratch/.tmp" "$state"
  read -r run excerpts <"$work/$name.counts"
  total_run=$((total_run + run))
  total_excerpts=$((total_excerpts + excerpts))
  if ((run == 0)); then
    echo "ok    $document: no block to run, $excerpts excerpt(s)"
    return 0
  fi
  tar -xf "$work/tree.tar" -C "$scratch"
  ln -s "$build" "$scratch/build/main"
  [[ -d $fuzz_tree ]] && ln -s "$fuzz_tree" "$scratch/build/fuzz"
  [[ -n $mingw_tree ]] && ln -s "$mingw_tree" "$scratch/build/mingw"

  started=$EPOCHREALTIME
  (
    cd "$scratch"
    exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch/.home" \
      TMPDIR="$scratch/.tmp" LANG=C.UTF-8 TERM=dumb USER="$(id -un)" __docs_state="$state" \
      setsid bash -c 'source "$1"; source "$2"; __done' bash "$work/blocks.sh" "$script"
  ) </dev/null >"$logs/$name.log" 2>&1 &
  local shell=$! status=0 timed_out="" line began group
  while kill -0 "$shell" 2>/dev/null; do
    if read -r line began 2>/dev/null <"$state/current" && ((EPOCHSECONDS - began > limit)); then
      timed_out=$line
      kill -KILL -- "-$(cat "$state/pid")" 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
  { wait "$shell"; } 2>/dev/null || status=$?
  group=$(cat "$state/pid" 2>/dev/null || true)
  local seconds
  seconds=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')

  local failure=
  if [[ -n $timed_out ]]; then
    failure="$document:$timed_out: the block did not end within $limit s (OSTRILAN_DOCS_BLOCK_SECONDS)"
  elif [[ -s $state/failure ]]; then
    local code failed_line command
    read -r code failed_line command <"$state/failure"
    failure="$document:$failed_line: exit status $code: $(sed -n "${failed_line}p" "$root/$document" | sed 's/^ *//')"
    [[ $command == "$(sed -n "${failed_line}p" "$root/$document" | sed 's/^ *//')" ]] || failure+=" (at: $command)"
  elif ((status != 0)) || [[ ! -e $state/done ]]; then
    read -r line _ <"$state/current" || line="?"
    failure="$document:$line: the block's shell ended (status $status) before the document's end"
  fi
  if [[ -n $failure ]]; then
    echo "FAIL  $failure" >&2
    echo "      last lines of its output ($logs/$name.log):" >&2
    tail -20 "$logs/$name.log" | sed 's/^/      | /' >&2
    end_leftovers "$group" "$scratch" >&2
    keep_work=1
    echo "      scratch copy kept in $scratch" >&2
    return 1
  fi
  echo "ok    $document: $run block(s) run, $excerpts excerpt(s), $seconds s"
  end_leftovers "$group" "$scratch"
  ((keep_work)) || rm -rf "$scratch"
}

cd "$root"
total_run=0
total_excerpts=0
begun=$EPOCHREALTIME
echo "== docs: the shell blocks of README.md and docs/*.md; build/main is $build," \
  "build/fuzz $fuzz_note, build/mingw $mingw_note"
# shellcheck disable=SC2206  # the list is split and globbed on purpose
documents=(${OSTRILAN_DOCS:-README.md docs/*.md})
# Every document's blocks are looked at before any runs, so that all the
# untagged and indented blocks are named at once.
malformed=0
for document in "${documents[@]}"; do
  name=${document//\//_}
  extract "$document" "$work/$name.blocks" >"$work/$name.counts" || malformed=1
done
if ((malformed)); then
  echo "FAIL  the blocks above break the docs convention (CONTRIBUTING.md, \"Docs that run\")" >&2
  exit 1
fi
for document in "${documents[@]}"; do
  check_document "$document" || exit 1
done
# A check that found nothing to run would pass whatever the docs say.
if ((total_run == 0)) && [[ -z ${OSTRILAN_DOCS:-} ]]; then
  echo "FAIL  no block ran at all: the check no longer finds the docs' blocks" >&2
  exit 1
fi
((keep_work)) && echo "== docs: the scratch copies and logs are in $work"
echo "== docs: $total_run block(s) ran, $total_excerpts excerpt(s) not run," \
  "$(awk -v a="$begun" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"
