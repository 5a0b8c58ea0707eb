#!/bin/sh
# Builds vorlan's documentation site (pkgdown) into docs/: the home page from
# README.md, the reference grouped as in _pkgdown.yml, both vignettes as
# articles and the NEWS. The build asks no remote service, and the pages load
# nothing from the web (the mathematics is MathML): open docs/index.html.
#
#   sh tools/site.sh
#
# pkgdown, knitr, rmarkdown (with pandoc) and the packages the vignettes use
# are installed when missing: from Debian as root, from CRAN otherwise (as
# tools/install.sh does). The site is build output: git and R CMD build leave
# docs/ out.
set -e
cd "$(dirname "$0")/.."
VORLAN_DEPS_ONLY=yes sh tools/install.sh knitr rmarkdown pkgdown posterior loo bayesplot
rm -rf docs
MAKEFLAGS=${MAKEFLAGS:--j4} Rscript tools/site.R
