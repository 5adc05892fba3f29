# Sourced by the fuzz scripts: installs the Debian packages given when one of them is missing
# (clang with its sanitizer and fuzzer runtime, for some the OpenMP library).
# Usage: . scripts/fuzz-packages.sh clang libclang-rt-14-dev [libomp-14-dev]
if ! dpkg-query -W -f='${Status}' "$@" 2>/dev/null | grep -q "install ok installed"; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@"
fi
