# Sourced by the scripts ctest runs as two steps, a build and then a run: takes
# --build-only or --run-only off the front of the script's arguments into `build` and `run`.
build=1 run=1
case ${1:-} in
  --build-only) run=0; shift ;;
  --run-only) build=0; shift ;;
esac
