# Sourced by the scripts that run Windows programs: Wine with its prefix in the cache
# folder, quiet, and its background services started before and stopped after use.
TILORA_CACHE_DIR=${TILORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tilora}
export WINEPREFIX=${TILORA_WINEPREFIX:-$TILORA_CACHE_DIR/wine-prefix}
# Quiet unless a run asks for Wine's own messages (WINEDEBUG=err+all).
export WINEDEBUG=${WINEDEBUG:--all}
# The game needs neither .NET nor the HTML engine; no offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

# Wine's services live on after the programs that started them and keep whatever
# descriptors those had; started here with none of the caller's pipes, they cannot hold
# up a ctest or a shell waiting for output. Nested scripts share the first one's services.
wine_start() {
  [ -n "${TILORA_WINE_OWNER:-}" ] && return 0
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true  # fails when one runs already
  "$WINE" wineboot </dev/null >/dev/null 2>&1
  export TILORA_WINE_OWNER=$$
}

wine_stop() {
  [ "${TILORA_WINE_OWNER:-}" = "$$" ] || return 0
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  unset TILORA_WINE_OWNER
}
