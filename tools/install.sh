#!/bin/sh
# Installs the R packages that vorlan needs, then vorlan itself.
#
#   sh tools/install.sh [more R packages]
#
# With VORLAN_DEPS_ONLY=yes it installs the R packages only, not vorlan.
#
# Run from anywhere; it works in the package root. Missing R packages come
# from Debian (r-cran-*) when run as root, otherwise from CRAN into the user
# library (R_LIBS_USER, created when needed). Packages already installed are
# left alone.
set -e
cd "$(dirname "$0")/.."
updated=""

want="Rcpp RcppArmadillo future future.apply progressr posterior sandwich $*"

user_lib() {
  Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))'
}

# The CRAN package fs (a dependency of testthat) links to libuv: as root take
# Debian's libuv1-dev, otherwise build the copy bundled with fs (needs cmake).
libuv_for_fs() {
  pkg-config --exists libuv 2>/dev/null && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    [ -n "$updated" ] || apt-get update
    updated=yes
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libuv1-dev pkg-config || true
    pkg-config --exists libuv 2>/dev/null && return 0
  fi
  export USE_BUNDLED_LIBUV=1
  command -v cmake >/dev/null 2>&1 ||
    echo "Note: building fs from CRAN with its bundled libuv needs cmake (or install libuv1-dev)." >&2
}

cran_install() {
  [ -n "$(Rscript -e 'cat(system.file(package = "fs"))')" ] || libuv_for_fs
  lib=$(user_lib)
  mkdir -p "$lib"
  R_LIBS_USER="$lib" Rscript -e '
    lib <- Sys.getenv("R_LIBS_USER")
    .libPaths(c(lib, .libPaths()))
    r <- getOption("repos")
    if (!("CRAN" %in% names(r)) || r[["CRAN"]] %in% c("", "@CRAN@"))
      chooseCRANmirror(graphics = FALSE, ind = 1)
    install.packages(commandArgs(TRUE), lib = lib)
    ok <- vapply(commandArgs(TRUE), function(x) nzchar(system.file(package = x, lib.loc = lib)), TRUE)
    if (!all(ok)) stop("could not install: ", paste(commandArgs(TRUE)[!ok], collapse = " "))' "$@"
}

# A C++ compiler and R's headers are needed to build the package (Debian:
# r-base-dev).
cxx=$(R CMD config CXX 2>/dev/null | awk '{print $1}')
rhdr=$(Rscript -e 'cat(file.exists(file.path(R.home("include"), "R.h")))')
if [ -z "$cxx" ] || ! command -v "$cxx" >/dev/null 2>&1 || [ "$rhdr" != TRUE ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing the C++ compiler and R headers (r-base-dev)"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends r-base-dev
    updated=yes
  else
    echo "A C++ compiler and R's development files are needed: ask an administrator to install r-base-dev." >&2
    exit 1
  fi
fi

missing=$(Rscript -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, function(x) nzchar(system.file(package = x)), TRUE)])' $want)

if [ -n "$missing" ]; then
  echo "Installing R packages: $missing"
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    debs=""
    for p in $missing; do
      debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
    done
    [ -n "$updated" ] || apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $debs || true
    missing=$(Rscript -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, function(x) nzchar(system.file(package = x)), TRUE)])' $want)
    if [ -n "$missing" ]; then
      cran_install $missing
    fi
  else
    cran_install $missing
  fi
fi

# rmarkdown (for the vignette) needs the pandoc program, and R CMD check
# --as-cran of a package with a vignette needs qpdf: Debian's packages as
# root, otherwise ask for them.
case " $* " in
  *" rmarkdown "*)
    progs=""
    for p in pandoc qpdf; do
      command -v "$p" >/dev/null 2>&1 || progs="$progs $p"
    done
    if [ -n "$progs" ]; then
      if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "Installing$progs (vignette build and check)"
        [ -n "$updated" ] || apt-get update
        updated=yes
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $progs
      else
        echo "Note: building and checking the vignette needs$progs: ask an administrator to install them." >&2
      fi
    fi
    ;;
esac

# The package itself (object files are removed afterwards).
if [ "${VORLAN_DEPS_ONLY:-}" = yes ]; then
  exit 0
elif [ "$(id -u)" = 0 ]; then
  R CMD INSTALL --preclean --clean .
else
  lib=$(user_lib)
  mkdir -p "$lib"
  R CMD INSTALL --preclean --clean -l "$lib" .
fi
