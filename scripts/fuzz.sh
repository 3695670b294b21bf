#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz, gathers their seed
# corpora from the built content and runs one target or all of them.
#
#   scripts/fuzz.sh [TARGET[,TARGET...]|all] [SECONDS]
#
# A run ends after FUZZ_RUNS executions (default 10 million) or SECONDS (default 1800), whichever
# comes first. At most FUZZ_PARALLEL fuzzers (default 4) run at a time, counted over every
# invocation of the script (lock folders in build/fuzz/slots/). FUZZ_JOBS (default 3) limits the
# build; FUZZ_BUILD=0 runs what is built. Logs stay in
# build/fuzz/logs/<target>-<time>.log with a line per run in build/fuzz/logs/summary.txt (final
# executions, coverage, time); inputs that crashed, hung or leaked land in
# build/fuzz/artifacts/<target>/ and belong, once mended, in tests/fuzz/regressions/<target>/.
# The seeds come from the Ressourcen packages and example layouts of a built tree (build/test,
# build/rel or any build/*/bin; FUZZ_CONTENT=<bin folder> names one), unpacked, and from the
# regression inputs. Without a built tree the content is built first in build/content (gcc).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

TARGET=${1:-all}
SECONDS_PER_TARGET=${2:-1800}
RUNS=${FUZZ_RUNS:-10000000}
PARALLEL=${FUZZ_PARALLEL:-4}
JOBS=${FUZZ_JOBS:-3}
BUILD=$ROOT/build/fuzz

scripts/install-deps.sh --fuzz

# ---- build ---------------------------------------------------------------------------------------
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRASSIMO_FUZZ=ON -DTRASSIMO_BUILD_TESTS=OFF -DTRASSIMO_BUILD_BENCH=OFF >/dev/null
fi
if [ "${FUZZ_BUILD:-1}" != 0 ]; then cmake --build "$BUILD" -j"$JOBS" --target fuzz_all; fi

ALL_TARGETS=()
for program in "$BUILD"/bin/fuzz_*; do
  [ -x "$program" ] || continue
  ALL_TARGETS+=("$(basename "$program" | sed 's/^fuzz_//')")
done
if [ "$TARGET" = all ]; then
  TARGETS=("${ALL_TARGETS[@]}")
else
  IFS=, read -r -a TARGETS <<<"$TARGET"
  for t in "${TARGETS[@]}"; do
    [ -x "$BUILD/bin/fuzz_$t" ] || { echo "fuzz.sh: no target $t (${ALL_TARGETS[*]})" >&2; exit 2; }
  done
fi

# Largest input per target: big enough for the real files that matter, small enough to mutate.
max_len() {
  case $1 in
    zip_package|file_system|model) echo 1048576 ;;
    image|sound|video|catalog|object_file|project_file) echo 524288 ;;
    mesh|material|animation|model_scene|entity_description|entities) echo 131072 ;;
    effect|configuration) echo 65536 ;;
    update_info|launcher_ini) echo 4096 ;;
    *) echo 262144 ;;
  esac
}

# ---- seeds ---------------------------------------------------------------------------------------
content_bin() {
  if [ -n "${FUZZ_CONTENT:-}" ]; then echo "$FUZZ_CONTENT"; return; fi
  for bin in build/test/bin build/rel/bin build/*/bin; do
    if ls "$bin"/Ressourcen/*.kxp >/dev/null 2>&1; then echo "$ROOT/$bin"; return; fi
  done
  echo "fuzz.sh: no built content, building it in build/content" >&2
  cmake -S . -B build/content -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRASSIMO_BUILD_TESTS=OFF \
    -DTRASSIMO_BUILD_BENCH=OFF >/dev/null
  cmake --build build/content -j"$JOBS" --target content >&2
  echo "$ROOT/build/content/bin"
}

gather_seeds() {
  local bin unpacked
  bin=$(content_bin)
  unpacked=$BUILD/seeds
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  # Every package unpacked, nested packages too; the packages themselves stay seeds as well.
  python3 - "$bin" "$unpacked" "$ROOT" <<'PY'
import hashlib, io, os, pathlib, sys, zipfile, zlib
bin_dir, out, root = map(pathlib.Path, sys.argv[1:4])
def put(name, data):
    suffix = pathlib.PurePosixPath(name.replace("\\", "/")).name
    digest = hashlib.sha1(data).hexdigest()[:16]
    (out / f"{digest}-{suffix}").write_bytes(data)
def unpack(data, depth):
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
    except zipfile.BadZipFile:
        return
    for info in archive.infolist():
        try:
            entry = archive.read(info)
        except Exception:
            continue
        put(info.filename, entry)
        if depth < 3 and info.filename.lower().endswith((".kxp", ".kxmodel")):
            unpack(entry, depth + 1)
for package in sorted((bin_dir / "Ressourcen").glob("*.kxp")):
    data = package.read_bytes()
    put(package.name, data)
    unpack(data, 0)
for layout in sorted((bin_dir / "Beispielanlagen").glob("*.trp")):
    put(layout.name, layout.read_bytes())
for source in sorted((root / "content" / "packages").rglob("*")):
    if source.is_file():
        put(source.name, source.read_bytes())
# Inflated object blocks (count and records) for the entity target, and bare records (the
# block without its count) for the record reader.
for name in list(os.listdir(out)):
    if name.endswith((".trd", ".tro", ".trp")):
        data = (out / name).read_bytes()
        start = data.find(b"\x78\xda")
        if start < 0:
            continue
        try:
            block = zlib.decompressobj().decompress(data[start:], 1 << 22)
        except zlib.error:
            continue
        put(f"{name}.block", block)
        put(f"{name}.record", block[4:])
PY
  # Small hand-made seeds for what the content does not ship.
  printf '10.1\r\nTrassimo-10.1.deb\r\nhttps://www.velmora.de/trassimo/\r\n' >"$unpacked/seed-update.info"
  printf '\xef\xbb\xbf10.05\nx.deb\n' >"$unpacked/seed-bom-update.info"
  printf '[Launcher]\r\nWebPage=https://www.velmora.de/\r\n' >"$unpacked/seed-Launcher.ini"
  cat >"$unpacked/seed-Config.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Config>
  <Engine><Width>1024</Width><Fullscreen>false</Fullscreen><Gamma>1.25</Gamma></Engine>
  <Project><LastProject>Game:\Beispielanlagen\a.trp</LastProject><Recent><File>x</File></Recent></Project>
</Config>
XML
  # Ogg Vorbis and Theora, which the content has none of.
  "$BUILD/bin/fuzzseeds" "$unpacked"
  # An encrypted package for the AES paths (the password the package target tries).
  if [ -x "$bin/kxpack" ]; then
    local folder=$BUILD/seeds-aes
    rm -rf "$folder" && mkdir -p "$folder/Ordner"
    printf 'stored' >"$folder/a.txt"
    head -c 4096 /dev/zero | tr '\0' 'x' >"$folder/Ordner/b.txt"
    "$bin/kxpack" create "$folder" "$unpacked/seed-aes.kxp" --aes geheim >/dev/null
    "$bin/kxpack" create "$folder" "$unpacked/seed-plain.kxp" --deflate-min 1 >/dev/null
  fi
}

seed_pattern() {
  case $1 in
    zip_package|file_system) echo '\.(kxp|kxmodel)$' ;;
    image) echo '\.(dds|png|jpe?g|bmp|tga)$' ;;
    sound) echo '\.(wav|ogg)$' ;;
    video) echo '\.(ogv|ogg)$' ;;
    mesh) echo '\.kxmesh$' ;;
    material) echo '\.mat$' ;;
    effect) echo '\.(fx|fxh)$' ;;
    animation) echo '\.kxanim$' ;;
    model_scene) echo '\.scene$' ;;
    model) echo '\.kxmodel$' ;;
    configuration) echo '\.xml$' ;;
    entity_description) echo '\.record$' ;;
    entities) echo '\.block$' ;;
    object_file) echo '\.(tro|trd|block)$' ;;
    catalog) echo '\.(trd|block)$' ;;
    project_file) echo '\.trp$' ;;
    update_info) echo '\.info$' ;;
    launcher_ini) echo '\.ini$' ;;
    *) echo '^$' ;;
  esac
}

fill_corpus() {
  local target=$1 corpus=$BUILD/corpus/$1 pattern limit
  pattern=$(seed_pattern "$target")
  limit=$(max_len "$target")
  mkdir -p "$corpus"
  find "$BUILD/seeds" -maxdepth 1 -type f | { grep -iE "$pattern" || true; } | while read -r seed; do
    # Seeds above the length limit would be cut; the first part still leads somewhere.
    [ "$(stat -c %s "$seed")" -le $((limit * 4)) ] && cp -n "$seed" "$corpus/" || true
  done
  if [ -d "tests/fuzz/regressions/$target" ]; then cp -n "tests/fuzz/regressions/$target"/* "$corpus/" 2>/dev/null || true; fi
  # The sizes of a 10-minute-old corpus are the fuzzer's; an empty corpus starts from nothing.
  echo "$target: $(find "$corpus" -type f | wc -l) corpus files"
}

gather_seeds
for target in "${TARGETS[@]}"; do fill_corpus "$target"; done

# ---- runs ----------------------------------------------------------------------------------------
mkdir -p "$BUILD/logs" "$BUILD/slots"
# One of PARALLEL slots (lock folders) per running fuzzer, shared by every invocation of this
# script, so that a second invocation waits instead of adding processes.
take_slot() {
  local n
  while :; do
    for n in $(seq 1 "$PARALLEL"); do
      if mkdir "$BUILD/slots/$n" 2>/dev/null; then echo "$n"; return; fi
    done
    sleep 15
  done
}
run_target() {
  local target=$1 stamp log artifacts slot
  slot=$(take_slot)
  # shellcheck disable=SC2064
  trap "rmdir '$BUILD/slots/$slot'" EXIT
  stamp=$(date -u +%Y%m%dT%H%M%S)
  log=$BUILD/logs/$target-$stamp.log
  artifacts=$BUILD/artifacts/$target
  mkdir -p "$artifacts"
  echo "fuzz.sh: $target -> $log"
  # Leaks are reported at the end of each input; a run that finds one stops like a crash.
  set +e
  (cd "$BUILD" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$ROOT/tests/fuzz/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD/bin/fuzz_$target" -max_len="$(max_len "$target")" -rss_limit_mb=2048 -timeout=10 \
    -runs="$RUNS" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$BUILD/corpus/$target") >"$log" 2>&1
  local status=$?
  set -e
  local last cov
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(grep -E 'cov: [0-9]+' -o "$log" | tail -1 || true)
  printf '%s %s status=%d %s | %s | %s\n' "$stamp" "$target" "$status" "$cov" "$last" \
    "$(grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' "$log" | tr '\n' ' ')" \
    >>"$BUILD/logs/summary.txt"
  return 0
}
export -f run_target take_slot max_len
export BUILD ROOT RUNS SECONDS_PER_TARGET PARALLEL
printf '%s\n' "${TARGETS[@]}" | xargs -P "$PARALLEL" -I{} bash -c 'run_target {}'
tail -n "${#TARGETS[@]}" "$BUILD/logs/summary.txt"
ls "$BUILD"/artifacts/*/ 2>/dev/null | grep -E 'crash|leak|timeout|oom|slow' && \
  echo "fuzz.sh: findings above (build/fuzz/artifacts)" || true
