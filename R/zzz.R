.onLoad <- function(libname, pkgname) {
  # posterior and loo are only suggested: their generics get our methods when it is
  # loaded, now or later.
  for (gen in c("as_draws_df", "as_draws_matrix", "as_draws_array", "as_draws"))
    register_s3_method("posterior", gen, "vorlan_fit")
  register_s3_method("loo", "loo", "vorlan_fit")
  invisible()
}

# Registers the method <generic>.<class> of this package for a generic of a
# suggested package, at once if that package is loaded and otherwise when it
# loads.
register_s3_method <- function(pkg, generic, class) {
  fun <- get(paste0(generic, ".", class), envir = parent.env(environment()))
  register <- function(...) registerS3method(generic, class, fun, envir = asNamespace(pkg))
  if (isNamespaceLoaded(pkg)) register()
  setHook(packageEvent(pkg, "onLoad"), register)
  invisible()
}
