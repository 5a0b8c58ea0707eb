# Small data and fits shared by the tests of fit_model() and its methods.

# 150 months of four factors in decimals: (A, B) normal with means 0.6% and
# 0.3%, C = 0.4 A - 0.2 B + noise and D = 0.1 A + 0.3 B + noise (correlated
# with the noise of C), dated from January 1990.
fit_data <- function(n = 150L, seed = 808) {
  set.seed(seed)
  L <- matrix(c(0.04, 0.01, 0, 0.03), 2)
  x <- matrix(rnorm(2 * n), n, 2) %*% L + matrix(c(0.006, 0.003), n, 2, byrow = TRUE)
  e <- matrix(rnorm(2 * n), n, 2) %*% matrix(c(0.015, 0.006, 0, 0.012), 2)
  w <- x %*% matrix(c(0.4, -0.2, 0.1, 0.3), 2) + e
  data.frame(date = seq(as.Date("1990-01-01"), by = "month", length.out = n),
             A = x[, 1], B = x[, 2], C = w[, 1], D = w[, 2])
}

# The fits are built on first use and kept for all test files.
fit_cache <- new.env()
fit_case <- function(name) {
  if (is.null(fit_cache[[name]])) {
    d <- fit_data()
    args <- switch(name,
      g_joint = list(d, x = c("A", "B"), trfrac = 0.2, draws = 4000, seed = 1),
      g_x = list(d[c("date", "A", "B")], x = c("A", "B"), trfrac = 0.2, draws = 4000, seed = 2),
      t_joint = list(d, x = c("A", "B"), family = "t", trfrac = 0.2, draws = 300,
                     burnin = 0, seed = 3),
      t_x = list(d[c("date", "A", "B")], x = 1:2, family = "t", trfrac = 0.2, draws = 300,
                 burnin = 0, seed = 4),
      t_chains = list(d, x = "A", family = "t", trfrac = 0.2, draws = 100, burnin = 0,
                      chains = 2, seed = 5))
    set.seed(args$seed)
    args$seed <- NULL
    fit_cache[[name]] <- do.call(vorlan::fit_model, args)
  }
  fit_cache[[name]]
}
fit_names <- c("g_joint", "g_x", "t_joint", "t_x", "t_chains")

# each check: the draw means of q against their expectations, in standard errors
expect_close_means <- function(q, expected, label) {
  z <- (colMeans(q) - expected) / (apply(q, 2, sd) / sqrt(nrow(q)))
  expect_lt(max(abs(z)), 4.5, label = label)
}
