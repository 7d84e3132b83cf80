#!/usr/bin/env bash
# Main job: set-up, an optimised build, the installation of every piece into
# PREFIX (default: ./stage), the demo's embedded default (demo CA, the suite's
# own software token with a key and certificate, a settings file in token mode;
# made on the first run, reused afterwards), then a signature of a sample file
# with signdesk and its verification. The exit status is 0 only when the sample
# was signed and the signed file verified.
#   ORVO_SKIP_SETUP=1  no package installation
#   ORVO_BUILD_DIR     build folder (default build/release)
#   ORVO_JOBS          parallel build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${ORVO_SKIP_SETUP:-}" ] || bash scripts/setup.sh
prefix=${PREFIX:-$PWD/stage}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
build=${ORVO_BUILD_DIR:-build/release}
jobs=${ORVO_JOBS:-$(nproc)}
share=$prefix/share/orvoKV

# The installed programs look for their files in the tree they are installed in
# (the stage's share folder serves as every user's folder too), and find its
# libraries beside them.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DORVO_SHARE_DIR="$share" -DORVO_USER_DIR="$share" -DORVO_BIN_DIR="$prefix/bin" \
  -DORVO_DOCUMENTS_DIR="$prefix/share/doc/orvoKV/Documentazione" \
  '-DCMAKE_INSTALL_RPATH=$ORIGIN/../lib' >/dev/null
cmake --build "$build" -j "$jobs"
cmake --build "$build" -j "$jobs" --target orvo-demo
# The stage's share folder is also its users' folder: the settings the programs
# wrote there stay, the installed default does not replace them.
kept=""
if [ -f "$share/signdesk.ini" ]; then
  kept=$(mktemp "${TMPDIR:-/tmp}/orvo-settings.XXXXXX")
  cp -p "$share/signdesk.ini" "$kept"
fi
cmake --install "$build" >/dev/null
if [ -n "$kept" ]; then
  cp -p "$kept" "$share/signdesk.ini"
  rm -f "$kept"
fi
echo "Installed into $prefix:"
find "$prefix/bin" "$prefix/lib" -maxdepth 1 \( -type f -o -type l \) | sed "s|^$prefix/|  |" | sort

echo "Demo set-up:"
bash scripts/demo-setup.sh "$prefix" "$build/orvo-demo"
demo=$prefix/demo
pin=$(cat "$demo/PIN")
sample=$demo/sample/Demo-documento.txt
export PKCS11SLOT=$demo/token/slot

signdesk=$prefix/bin/signdesk
out=$prefix/demo-output
# Every run signs into a folder it makes anew, so that only this run's signed
# file can be verified and counted.
rm -rf "$out"
mkdir -p "$out"
result=$out/result.txt
shot=$out/signdesk.png
signed=$out/$(basename "$sample").p7m

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The window signs a copy of the sample in the output folder: signdesk
  # proposes to save the signed file beside it.
  cp "$sample" "$out/"
  echo "Opening signdesk on $out/$(basename "$sample")."
  echo "Sign it from the window (Firma), keep the proposed name $signed,"
  echo "type the demo PIN $pin into the PIN pad, then close the window."
  set +e
  "$signdesk" "$out/$(basename "$sample")" > "$out/signdesk.log" 2>&1
  rc=$?
  set -e
  echo "signdesk ended with $rc (its output: $out/signdesk.log)"
else
  missing=()
  for tool in xvfb-run xdotool import; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "No display, and the batch run needs ${missing[*]} (packages xvfb, xdotool, imagemagick):" \
      "run scripts/setup.sh or set DISPLAY." >&2
    exit 1
  fi
  echo "Signing $sample with signdesk's batch form under Xvfb (PIN typed into the PIN pad)..."
  export ORVO_RUN_SIGNDESK=$signdesk ORVO_RUN_SAMPLE=$sample ORVO_RUN_OUT=$out ORVO_RUN_RESULT=$result \
    ORVO_RUN_PIN=$pin ORVO_RUN_SHOT=$shot
  set +e
  timeout 180 xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$ORVO_RUN_SIGNDESK" "$ORVO_RUN_SAMPLE" "$ORVO_RUN_OUT" "$ORVO_RUN_RESULT" > "$ORVO_RUN_OUT/signdesk.log" 2>&1 &
    app=$!
    # A certificate choice may come first (Return takes the proposed one), then the PIN pad.
    for i in $(seq 1 60); do
      kill -0 $app 2>/dev/null || break
      if w=$(xdotool search --name "^PIN" 2>/dev/null | head -n 1) && [ -n "$w" ]; then
        xdotool windowfocus --sync "$w"
        xdotool type --delay 50 "$ORVO_RUN_PIN"
        xdotool key Return
        sleep 3
        import -window root "$ORVO_RUN_SHOT" 2>/dev/null
        # The closing notice ("Firma", or an error box) waits for its OK.
        for j in $(seq 1 30); do
          kill -0 $app 2>/dev/null || break
          if w=$(xdotool search --onlyvisible --name "Firma" 2>/dev/null | tail -n 1) && [ -n "$w" ]; then
            xdotool windowfocus --sync "$w"; xdotool key Return
          fi
          sleep 1
        done
        break
      fi
      if w=$(xdotool search --name "Certificati di Firma" 2>/dev/null | head -n 1) && [ -n "$w" ]; then
        xdotool windowfocus --sync "$w"; xdotool key Return
      fi
      sleep 1
    done
    [ -f "$ORVO_RUN_SHOT" ] || import -window root "$ORVO_RUN_SHOT" 2>/dev/null
    if kill -0 $app 2>/dev/null; then
      echo "signdesk is still open: stopping it" >&2
      kill $app
    fi
    wait $app'
  rc=$?
  set -e
  echo "signdesk ended with $rc (its output: $out/signdesk.log)"
  if [ -f "$result" ]; then
    echo "Batch result ($result):"
    sed 's/^/  /' "$result"
  else
    echo "signdesk wrote no result file" >&2
  fi
fi

status=1
if [ -s "$signed" ]; then
  mkdir -p "$out/extracted"
  if "$build/orvo-demo" verify "$share" "$signed" "$out/extracted" "$out/report.xml" "$out/proVer.log"; then
    status=0
    echo "Signed file: $signed, verified; report: $out/report.xml"
  else
    echo "Signed file: $signed did NOT verify; report: $out/report.xml" >&2
  fi
else
  echo "No signed file $signed: this run did not sign" >&2
fi
[ -f "$shot" ] && echo "Screenshot: $shot"
echo "Outputs: $out"
exit $status
