# SPDX-License-Identifier: BSD-2-Clause
# Shared by the GStreamer tool tests: skips (exit 77) when a tool or element
# is missing, and gives each test its own work directory ($1).
set -euo pipefail
work_dir=${1:?work directory}
mkdir -p "$work_dir"

need_tool() {
  command -v "$1" >/dev/null 2>&1 || { echo "SKIP: $1 is not installed"; exit 77; }
}
need_element() {
  gst-inspect-1.0 --exists "$1" || { echo "SKIP: element $1 is not installed"; exit 77; }
}
fail() { echo "FAIL: $*"; exit 1; }
