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

# vl_move_learned_data FROM TO WHO moves the learned data of the instances
# whose program directory was FROM into TO, where the engine of this
# installation looks for it: FROM/sbm (the default instance's) and
# FROM/NAME/sbm of every other instance NAME. A folder that TO holds with
# data already is left where it is. Says what it moved and what it left,
# each line begun with "WHO:".
vl_move_learned_data() {
  _from="${1%/}" _to="${2%/}" _who="$3"
  [ "$_from" != "$_to" ] || return 0
  for _sbm in "$_from"/sbm "$_from"/*/sbm; do
    [ -d "$_sbm" ] || continue
    _rel="${_sbm#"$_from"/}"
    case "$_rel" in
      # The default instance's folder: its learned data lie in FROM/sbm.
      [Vv][Ll]/sbm) continue ;;
    esac
    # A link in FROM (the installation's link to TO) leads nowhere new.
    if [ -L "$_sbm" ] || [ -L "${_sbm%/sbm}" ]; then continue; fi
    if [ -d "$_to/$_rel" ] && [ -n "$(ls -A "$_to/$_rel")" ]; then
      echo "$_who: left the learned data in $_sbm: $_to/$_rel holds learned data already" >&2
      continue
    fi
    mkdir -p "$(dirname "$_to/$_rel")"
    rmdir "$_to/$_rel" 2>/dev/null || true
    if mv "$_sbm" "$_to/$_rel"; then
      echo "$_who: moved the learned data in $_sbm to $_to/$_rel"
    else
      echo "$_who: the learned data in $_sbm could not be moved to $_to/$_rel" >&2
    fi
  done
}
