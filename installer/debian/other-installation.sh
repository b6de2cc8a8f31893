# vl_other_installation DIR STATE KIND prints "KIND FOLDER" of another
# installation of vl whose engine uses the state folder STATE (KIND script,
# package, or unknown for one made before installations were recorded),
# unless it is the installation of kind KIND in DIR. Two such installations
# would share services, registry and instances, and purging one would
# delete the other's. Shared by scripts/install.sh and the package.
vl_other_installation() {
  _dir="$1" _state="$2" _kind="$3"
  if [ -r "$_state/installation" ] && read -r _k _f < "$_state/installation" &&
     [ "$_k $_f" != "$_kind $_dir" ] && [ -x "$_f/bin/vl" ]; then
    echo "$_k $_f"
    return 0
  fi
  for _config in "$_state"/services/*/config; do
    [ -f "$_config" ] || continue
    _program="$(sed -n 's/^program=//p' "$_config")"
    case "$_program" in
      "$_dir"/bin/*|"") ;;
      */bin/vl) if [ -x "$_program" ]; then echo "unknown ${_program%/bin/vl}"; return 0; fi ;;
    esac
  done
  return 0
}
