#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on a demo archive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "(the demo arrives with the launcher)"
