#!/usr/bin/env bash
# Authors the sample DVDs used by the tests: make_samples.sh OUTDIR
# writes the disc folders, an ISO image and OUTDIR/manifest.json.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: make_samples.sh OUTDIR" >&2
  exit 2
fi
for tool in ffmpeg ffprobe spumux dvdauthor genisoimage python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "make_samples.sh: $tool is needed to author the sample DVDs" >&2
    exit 1
  fi
done
# No bytecode: this folder's files are the build's dependencies.
exec env PYTHONDONTWRITEBYTECODE=1 python3 -B "$(dirname "$0")/make_samples.py" "$1"
