# Test-only build of the library's unregistered functions.
#
# The shipped shared library registers only its .Call table. To reach the
# internal C++ functions, the tests compile the library sources (all of src/
# but the R entry point) together with the small export shims found in
# tests/testthat/internal/*.cpp, as one Rcpp module. The shims are plain
# Rcpp::export functions whose names start with "t_". The build is made once
# per test session; where the sources are not at hand (for example inside
# R CMD check) the tests that need it are skipped.

vorlan_src_dir <- function() {
  d <- normalizePath(testthat::test_path("..", "..", "src"), mustWork = FALSE)
  if (file.exists(file.path(d, "vorlan.h"))) d else NA_character_
}

# The preprocessor and compiler flags of the package build (PKG_CPPFLAGS and
# PKG_CXXFLAGS of src/Makevars, continuation lines joined), so that the test
# build compiles the sources as the package does.
makevars_flags <- function(file) {
  txt <- gsub("\\\\\n", " ", paste(readLines(file), collapse = "\n"))
  lines <- grep("^\\s*#", strsplit(txt, "\n")[[1]], value = TRUE, invert = TRUE)
  value <- function(var) {
    l <- grep(sprintf("^\\s*%s\\s*[+:]?=", var), lines, value = TRUE)
    trimws(sub("^[^=]*=", "", l))
  }
  paste(c(value("PKG_CPPFLAGS"), value("PKG_CXXFLAGS")), collapse = " ")
}

.internal_env <- new.env(parent = emptyenv())

internal <- function() {
  testthat::skip_if(is.na(vorlan_src_dir()), "library sources not available")
  testthat::skip_if_not_installed("RcppArmadillo")
  if (is.null(.internal_env$mod)) {
    src <- vorlan_src_dir()
    libs <- setdiff(list.files(src, pattern = "\\.cpp$", full.names = TRUE),
                    file.path(src, "init.cpp"))
    shims <- list.files(testthat::test_path("internal"), pattern = "\\.cpp$",
                        full.names = TRUE)
    code <- c("// [[Rcpp::depends(RcppArmadillo)]]",
              sprintf('#include "%s"', file.path(src, "vorlan.h")),
              sprintf('#include "%s"', libs),
              unlist(lapply(shims, readLines)))
    f <- file.path(tempdir(), "vorlan_internal.cpp")
    writeLines(code, f)
    env <- new.env()
    old <- Sys.getenv("PKG_CXXFLAGS")
    Sys.setenv(PKG_CXXFLAGS = makevars_flags(file.path(src, "Makevars")))
    on.exit(Sys.setenv(PKG_CXXFLAGS = old), add = TRUE)
    Rcpp::sourceCpp(f, env = env, cacheDir = file.path(tempdir(), "vorlan_cache"))
    .internal_env$mod <- env
  }
  .internal_env$mod
}
