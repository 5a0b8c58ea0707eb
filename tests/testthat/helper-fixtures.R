# Small fixtures and matrix helpers shared by the test files.

# the host generator's state
seed_now <- function() get(".Random.seed", envir = globalenv())

# the lower triangle of S row by row, and back to the symmetric matrix
vech_r <- function(S) unlist(lapply(seq_len(nrow(S)), function(i) S[i, seq_len(i)]))
xpnd_r <- function(v) {
  k <- (sqrt(8 * length(v) + 1) - 1) / 2
  M <- matrix(0, k, k)
  pos <- 1
  for (i in seq_len(k)) for (j in seq_len(i)) {
    M[i, j] <- M[j, i] <- v[pos]
    pos <- pos + 1
  }
  M
}

# a k x k positive definite matrix from the given seed
spd <- function(k, seed) {
  set.seed(seed)
  crossprod(matrix(rnorm(k * (k + 2)), k + 2, k)) + diag(k)
}

# Gaussian data for the two-block models, from the given seed: 120 periods of
# kx = 2 x factors, x_t = L' z_t + mu with z_t standard normal, and kw = 3 w
# factors, w_t = G' x_t + e_t with e_t ~ N(0, sdw^2 I). The first 24 rows
# (trfrac = 0.2) are the training sample. The list holds the data, the split,
# the index sets ix and iw of x and w in the joint vector and lam0, the
# training means of x.
gauss_fixture <- function(seed, L, mu, G, sdw) {
  set.seed(seed)
  nobs <- 120L; kx <- 2L; kw <- 3L; ntr <- 24L
  xdat <- matrix(rnorm(nobs * kx), nobs, kx) %*% L + matrix(mu, nobs, kx, byrow = TRUE)
  wdat <- xdat %*% G + matrix(rnorm(nobs * kw, sd = sdw), nobs, kw)
  list(nobs = nobs, kx = kx, kw = kw, k = kx + kw, xdat = xdat, wdat = wdat, trfrac = 0.2,
       ntr = ntr, nest = nobs - ntr, xest = xdat[-(1:ntr), ], west = wdat[-(1:ntr), ],
       Ztr = cbind(xdat, wdat)[1:ntr, ], ix = 1:kx, iw = kx + 1:kw,
       lam0 = colMeans(xdat[1:ntr, ]))
}

# A result the vignettes read, stored in inst/extdata by a script of
# data-raw; the test is skipped where it is not installed.
stored_result <- function(file) {
  f <- system.file("extdata", file, package = "vorlan")
  testthat::skip_if(!nzchar(f), sprintf("stored result %s not installed", file))
  readRDS(f)
}

# n months from `from` of k independent factor returns, normal with mean 0.5%
# and sd 4%, named by the format fmt (F1, F2, ...), with a date column.
noise_months <- function(n, k, from, fmt) {
  date <- seq(as.Date(from), by = "month", length.out = n)
  data.frame(date = date, matrix(0.005 + 0.04 * rnorm(n * k), n, k,
                                 dimnames = list(NULL, sprintf(fmt, seq_len(k)))))
}
