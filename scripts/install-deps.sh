#!/usr/bin/env bash
# Installs the Debian packages Brisvel needs to build, test and benchmark.
# Idempotent: packages already present are skipped. Runs apt as root, or through sudo.
#   scripts/install-deps.sh           build + runtime + test packages
#   scripts/install-deps.sh --bench   also the packages the benchmarks compare against
#   scripts/install-deps.sh --desktop also the window managers, panels and screen-reader tools that
#                                     scripts/desktop-tray.sh (X11) and scripts/desktop-sway.sh (sway and
#                                     waybar) run Brisvel in
set -euo pipefail

build_pkgs=(build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-l10n-tools
  libpipewire-0.3-dev libspa-0.2-dev libplist-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy file)
# alsa-utils, pipewire-alsa and the GStreamer ones: the players of the tests that start before the mixer;
# xdotool: the keys the keyboard-shortcut tests press on Xvfb
runtime_pkgs=(pipewire pipewire-bin wireplumber pipewire-pulse pulseaudio-utils
  dbus dbus-x11 xvfb xauth xdotool adwaita-icon-theme sox python3
  alsa-utils pipewire-alsa gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-pipewire)
bench_pkgs=(pavucontrol-qt gstreamer1.0-tools gstreamer1.0-pipewire python3-gst-1.0 x11-utils)
desktop_pkgs=(openbox tint2 xfce4-panel at-spi2-core python3-pyatspi xdotool imagemagick
  sway waybar grim wtype qt6-wayland jq)

as_root=()
if [[ $(id -u) -ne 0 ]]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

# Whether the release has a package of this name (Debian 13 split packages that Debian 12 ships whole). A
# machine whose package lists were never fetched knows no package yet: fetch them once first.
lists_fetched=0
has_package() {
  if ((lists_fetched == 0)) && ! apt-cache show base-files >/dev/null 2>&1; then
    "${as_root[@]}" apt-get update -qq
    lists_fetched=1
  fi
  apt-cache show "$1" >/dev/null 2>&1
}
# Debian 13 moved Qt's SVG image and icon plugins out of libqt6svg6: without them no icon draws.
if has_package qt6-svg-plugins; then runtime_pkgs+=(qt6-svg-plugins); fi
# LayerShellQt for Qt 6 (Debian 13; Debian 12 has it only for Qt 5): the tray panel opens at the bar on
# Wayland. The compositor and tools its test runs in come with it.
if has_package liblayershellqtinterface6; then
  build_pkgs+=(liblayershellqtinterface-dev qt6-wayland-dev qt6-wayland-private-dev qt6-base-private-dev
    libxkbcommon-dev)
  runtime_pkgs+=(layer-shell-qt qt6-wayland sway grim wtype)
fi

wanted=("${build_pkgs[@]}" "${runtime_pkgs[@]}")
if [[ "${1:-}" == "--bench" ]]; then wanted+=("${bench_pkgs[@]}"); fi
if [[ "${1:-}" == "--desktop" ]]; then wanted+=("${desktop_pkgs[@]}"); fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

# Two builds starting at once (worktrees sharing one root) would otherwise race for apt's lock.
if [[ $(id -u) -eq 0 ]] && command -v flock >/dev/null; then
  exec 9>/var/lib/apt/brisvel-install-deps.lock
  flock 9
fi
echo "install-deps: installing ${missing[*]}"
if ((lists_fetched == 0)); then "${as_root[@]}" apt-get update -qq; fi
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
