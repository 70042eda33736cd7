# Sourced by the scripts that build libraries from Debian's sources into a prefix kept outside
# the clone (scripts/build-linux-deps, scripts/build-windows-deps, scripts/build-windows-qt).
#
# A prefix lives at $cache/$key and counts only with its mark (.complete) and every part that
# the script's needed=() names. Two runs at once wait for each other: the one holding the key's
# lock builds in a work folder of its own and renames the prefix into place once it is whole, so
# a reader never finds half a prefix. Before sourcing, a script sets: cache, key, key_text,
# needed=(...), and say() (what it tells the user, on fd 3).

prefix_missing_part() {  # prints the first needed part that $1 lacks
  local part
  for part in "${needed[@]}"; do
    [ -f "$1/$part" ] || { echo "$part"; return 0; }
  done
}
prefix_complete() { [ -f "$1/.complete" ] && [ -z "$(prefix_missing_part "$1")" ]; }

# Prints the prefix and ends the script when it is whole; otherwise takes the key's lock (waiting
# for a run that holds it), and makes this run's work folder $work, where the build's output
# goes to build.log (its end is shown if the build fails) and which goes when the script ends.
prefix_begin() {
  prefix="$cache/$key"
  if prefix_complete "$prefix"; then
    say "using $prefix"
    echo "$prefix"
    exit 0
  fi
  mkdir -p "$cache"
  exec 9>"$cache/$key.lock"
  if ! flock -n 9; then
    say "another run is building $key; waiting for it"
    flock 9
  fi
  if prefix_complete "$prefix"; then
    say "using $prefix"
    echo "$prefix"
    exit 0
  fi
  [ -e "$prefix" ] && say "$prefix is incomplete; building it again"
  say "building $key_text"
  prefix_started=$SECONDS
  work="$(mktemp -d "$cache/$key.work.XXXXXX")"
  chmod 755 "$work"  # apt downloads as its own user
  # The compilers' warnings about the libraries' own code are no news.
  exec 2>"$work/build.log"
  trap prefix_finish EXIT
}

prefix_finish() {
  local status=$?
  if [ $status -ne 0 ]; then
    say "failed; the end of its log:"
    tail -n 60 "$work/build.log" >&3
  fi
  # A library built beside the others ends before its folder goes.
  wait
  rm -rf "$work"
  exit $status
}

# Moves the folder $1 into place as the prefix, once it holds every needed part, and prints it.
prefix_install() {
  local missing
  missing="$(prefix_missing_part "$1")"
  if [ -n "$missing" ]; then
    echo "the prefix lacks $missing" >&2
    exit 1
  fi
  echo "$key_text" >"$1/.complete"
  rm -rf "$prefix"
  mv "$1" "$prefix"
  say "built $prefix in $(((SECONDS - prefix_started) / 60)) min $(((SECONDS - prefix_started) % 60)) s"
  echo "$prefix"
}

# apt's own source list in the work folder: deb-src lines for the suites the machine's own
# sources name. The machine's apt configuration is not touched.
debian_sources() {
  local aptdir="$work/apt"
  mkdir -p "$aptdir"/{state/lists/partial,cache/archives/partial,etc} "$work/src"
  awk '
    function flush() {
      if (uris != "" && suites != "") {
        n = split(suites, s, " "); m = split(uris, u, " ")
        for (i = 1; i <= m; i++) for (j = 1; j <= n; j++)
          printf "deb-src%s %s %s %s\n", (key != "" ? " [signed-by=" key "]" : ""), u[i], s[j], comps
      }
      uris = ""; suites = ""; comps = "main"; key = ""
    }
    BEGIN { comps = "main" }
    /^[[:space:]]*$/ { flush(); next }
    /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
    /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
    /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
    /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); key = $0 }
    END { flush() }
  ' /etc/apt/sources.list.d/*.sources >"$aptdir/etc/sources.list"
  # The sources land in a folder of this run only, so apt's sandbox user is not needed.
  apt_options=(-o Dir::Etc::SourceList="$aptdir/etc/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State="$aptdir/state" -o Dir::Cache="$aptdir/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update -qq
}

# Unpacks Debian's source of name=version, patched, into $work/src. A version the archive no
# longer carries, or whose source it lacks, gives way to the newest source of that package that
# it has.
fetch_source() {  # name=version
  local name="${1%%=*}" version
  (cd "$work/src" && apt-get "${apt_options[@]}" source -qq "$1" >/dev/null 2>&1) && return 0
  for version in $(apt-cache "${apt_options[@]}" showsrc "$name" | sed -n 's/^Version: //p' |
    sort -r -V -u); do
    [ "$name=$version" = "$1" ] && continue
    if (cd "$work/src" && apt-get "${apt_options[@]}" source -qq "$name=$version" >/dev/null 2>&1); then
      say "no source of $1 in the archive; built $name $version"
      return 0
    fi
    rm -rf "$work/src/$name"[-_]*
  done
  say "no source of $name in the archive"
  return 1
}
source_dir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

# FFmpeg's own parts that the converter and the still previews use: the MPEG-2 video encoder and
# decoder, the mpegvideo parser, libswscale and libavutil, static. Not stripped: the assembler
# leaves empty objects for 32-bit-only code, which strip refuses. Arguments: the source, the
# prefix to install into, and the options that name the target.
build_ffmpeg() {
  local source="$1" out="$2"
  shift 2
  local build="$work/ffmpeg-build"
  mkdir -p "$build"
  (cd "$build" && "$source/configure" --prefix="$out" "$@" \
    --pkg-config=pkg-config --pkg-config-flags=--static --enable-static --disable-shared \
    --disable-autodetect --disable-everything --disable-programs --disable-doc \
    --disable-stripping \
    --disable-network --disable-debug --disable-avdevice --disable-avformat --disable-avfilter \
    --disable-swresample --disable-postproc --enable-avcodec --enable-avutil --enable-swscale \
    --enable-encoder=mpeg2video --enable-decoder=mpeg2video --enable-parser=mpegvideo >/dev/null &&
    make -s -j"$jobs" >/dev/null && make -s install >/dev/null)
  # The package files name the prefix they were installed into: name the final one.
  sed -i "s|$out|$prefix|g" "$out"/lib/pkgconfig/*.pc
}
