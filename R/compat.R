# Calls written for the earlier argument order of compare_models(), data,
# models, trfrac, family, nu, burnin, nsim, diagprior, checkpoint, fits: a
# number in the place of `family` (or a string in the place of `nu`) can only
# be such a call. It is matched against that order and run by name, with a
# warning.
compare_models_old_order <- function(data, models = NULL, trfrac = 0.1,
                                     family = c("gaussian", "t"), nu = 5, burnin = 1000,
                                     nsim = 5000, diagprior = FALSE, checkpoint = NULL,
                                     fits = 0) NULL

compare_models_by_old_order <- function(call, env) {
  warning(paste0("compare_models() now takes data, models, family, nu, trfrac, diagprior, ",
                 "draws, burnin, ...: this call gives `trfrac` (or `family`) by position ",
                 "in the earlier order, so it was matched to that order. Name the ",
                 "arguments after `models`."), call. = FALSE)
  cl <- match.call(compare_models_old_order, call)
  names(cl)[names(cl) == "nsim"] <- "draws"
  cl[[1L]] <- quote(vorlan::compare_models)
  eval(cl, env)
}
