# SPDX-License-Identifier: BSD-2-Clause
# Shared by the GStreamer tool tests: a missing tool or element is a failure,
# not a skip (CI installs GStreamer), and each test gets its own work
# directory ($1).
set -euo pipefail
work_dir=${1:?work directory}
mkdir -p "$work_dir"

fail() { echo "FAIL: $*"; exit 1; }
need_tool() {
  command -v "$1" >/dev/null 2>&1 || fail "$1 is not installed"
}
need_element() {
  gst-inspect-1.0 --exists "$1" || fail "element $1 is not installed"
}
