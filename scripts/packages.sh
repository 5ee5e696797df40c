# The one way the project's scripts install Debian packages, sourced by
# each set-up script:
#
#   install_packages LABEL PACKAGE...
#
# installs those of PACKAGE... that are not installed yet, after one
# refresh of the package lists, without recommends, through sudo when not
# root, and says so under LABEL; quick when all are there. It leaves the
# names it installed in the array installed_now.
installed_now=()

as_root() {
  if [[ $(id -u) -ne 0 ]]; then sudo "$@"; else "$@"; fi
}

install_packages() {
  local label=$1 package status
  shift
  installed_now=()
  for package in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ $status == installed ]] || installed_now+=("$package")
  done
  [[ ${#installed_now[@]} -eq 0 ]] && return 0
  echo "$label: installing ${installed_now[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${installed_now[@]}"
}
