#!/bin/sh
# Runs OpenStatesBench under the kernel's transparent huge page policies madvise, always
# and never (enabled and defrag set alike), one after the other, and puts the policy back
# to what it was when the script started, also when it is interrupted. Needs root to set
# the policy; without it only the current policy is measured.
#
#   bench/open-states.sh [BENCH-PROGRAM] [OPTIONS...]
#
# BENCH-PROGRAM defaults to build/release/bench/tavorne_bench_OpenStatesBench; OPTIONS go
# to it (--queues=..., --samples=...). Pinned to cores ${TAVORNE_BENCH_CORE:-9,10}: the
# open's thread and the helper that prepares the index's pages beside it.
set -eu
bench=${1:-build/release/bench/tavorne_bench_OpenStatesBench}
[ $# -gt 0 ] && shift
core=${TAVORNE_BENCH_CORE:-9,10}
thp=/sys/kernel/mm/transparent_hugepage
current() { sed -n 's/.*\[\(.*\)\].*/\1/p' "$1"; }
if [ ! -w "$thp/enabled" ] || [ ! -w "$thp/defrag" ]; then
    echo "cannot set $thp (not root?): measuring the current policy only" >&2
    exec taskset -c "$core" "$bench" "$@"
fi
enabled0=$(current "$thp/enabled")
defrag0=$(current "$thp/defrag")
restore() {
    echo "$enabled0" > "$thp/enabled"
    echo "$defrag0" > "$thp/defrag"
    echo "policy restored: enabled=$(current "$thp/enabled") defrag=$(current "$thp/defrag")" >&2
}
trap restore EXIT
trap 'exit 130' INT TERM
for policy in madvise always never; do
    echo "$policy" > "$thp/enabled"
    echo "$policy" > "$thp/defrag"
    echo "== policy $policy, $(uptime)"
    taskset -c "$core" "$bench" "$@" 2>&1 | sed -n '/^transparent huge pages/,$p'
done
