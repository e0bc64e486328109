#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job: headless,
# the main movie of the sample DVD the build authored is converted with the
# stored (or default) format and preset into build/output/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTORA_BUILD_DIR:-$root/build}"
bash "$root/tools/build.sh"
sample="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["discs"][0]["folder"])' "$build/samples/manifest.json")"
"$build/bin/vantora-cli" scan "$build/samples/$sample"
mkdir -p "$build/output"
exec "$build/bin/vantora-cli" convert "$build/samples/$sample" --output "$build/output"
