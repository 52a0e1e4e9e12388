# Shared pieces of the benchmark scripts (sourced, not run):
#   here, build   the repository and its build folder (BUILD overrides)
#   work          a temporary folder, removed when the script exits
#   export_or_corpus ARG   ARG when given, else the corpus unpacked into $work
#   median        the median of the numbers on standard input
#   seconds FILE  wall-clock seconds from a `/usr/bin/time -v` report
#   peak_kb FILE  peak resident memory in KB from the same report
#   need COMMAND:PACKAGE...   installs the Debian packages of missing commands
#   free_port     a free TCP port on 127.0.0.1
#   windows_pair EXPORT [MEMBERS]   the Linux and the Windows installation of one export
#   report_size FORMAT N   the figures of size N (array `row`) and their growth
here=$(cd "$(dirname "${BASH_SOURCE[1]}")/.." && pwd)
build="${BUILD:-$here/build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export_or_corpus() {
  if [ -n "${1:-}" ]; then echo "$1"; return; fi
  local archive="$here/../shared/corpus/ssl31.tar.xz"
  [ -f "$archive" ] || { echo "нет $archive: укажите папку выгрузки" >&2; exit 1; }
  tar -xJf "$archive" -C "$work"
  echo "$work/ssl31"
}
need() {
  local missing=() pair sudo=
  for pair in "$@"; do command -v "${pair%%:*}" > /dev/null || missing+=("${pair#*:}"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" > /dev/null ||
    { $sudo apt-get update -q > /dev/null && $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" > /dev/null; }
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
seconds() { awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(k=1;k<=n;k++) s=s*60+p[k]; print s}' "$1"; }
peak_kb() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }

# Prints the figures of size N, held in the array `row`, under FORMAT; from the
# second size on, a line under them with how many times the first size's
# figure each one is, and the limit of build times' growth, 1.1 x N/N0. The
# first size's figures stay in the array `first`, which starts empty.
report_size() {  # FORMAT N
  local format="$1" n="$2" i growth=()
  printf "$format" "$n" "${row[@]}"
  if [ ${#first[@]} -eq 0 ]; then
    first=("$n" "${row[@]}")
    return
  fi
  for i in "${!row[@]}"; do
    growth+=("$(awk -v a="${row[$i]}" -v b="${first[$((i + 1))]}" 'BEGIN {
      if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "x%.3f", a / b; else print "-" }')")
  done
  printf "$format" "x" "${growth[@]}"
  awk -v n="$n" -v n0="${first[0]}" 'BEGIN { printf "     предел роста времени сборки при N=%s: x%.2f\n", n, 1.1 * n / n0 }'
}

# An installation of EXPORT for each build, $work/lin and $work/win, whose
# settings.json also holds MEMBERS (JSON members, comma-separated); sets
# windows_build (WINDOWS_BUILD, default build-windows), wine (the command that
# runs a Windows program in its prefix) and winpath (a Linux path as Wine's
# drive Z: names it).
windows_build="${WINDOWS_BUILD:-$here/build-windows}"
wine=("$here/scripts/wine.sh" "$windows_build/wine")
winpath() { printf 'Z:%s' "${1//\//\\}"; }
windows_pair() {  # EXPORT [MEMBERS]
  local more=${2:+, $2}
  mkdir -p "$work/lin" "$work/win"
  printf '{"data_dir": "data", "source_dir": "%s", "onec": {"mode": "manual"}%s}' "$1" "$more" > "$work/lin/settings.json"
  printf '{"data_dir": "data", "source_dir": "%s", "onec": {"mode": "manual"}%s}' \
    "$(winpath "$1" | sed 's/\\/\\\\/g')" "$more" > "$work/win/settings.json"
}
