# Recipe for data/factors.rda: simulated monthly factor returns.
#
# The package is meant to be used on monthly returns of six well-known
# asset-pricing factors (market excess return, size, value, profitability,
# investment and momentum). No copy of such data can be distributed with the
# package here, so the bundled data set is simulated instead: independent
# monthly draws from a multivariate Student-t distribution with 5 degrees of
# freedom whose mean vector and covariance matrix, set below, are plausible
# values for those factors. The heavy tails mimic the fat-tailed behaviour of
# real monthly factor returns. The numbers carry no information about any
# real market; they only give the examples, the demo and the tests a data set
# of realistic size and shape.
#
# Run from the package root with base R only:
#   Rscript data-raw/factors.R
# It writes data/factors.rda (xz-compressed). The same R version and seed give
# the same file content.

RNGkind("Mersenne-Twister", "Inversion", "Rejection")
set.seed(19630701)

fac <- c("MKT", "SMB", "HML", "RMW", "CMA", "MOM")

# Monthly means and volatilities, in decimals (0.0055 is 0.55% a month).
mu  <- c(MKT = 0.0055, SMB = 0.0020, HML = 0.0030,
         RMW = 0.0025, CMA = 0.0025, MOM = 0.0060)
vol <- c(MKT = 0.045, SMB = 0.030, HML = 0.029,
         RMW = 0.022, CMA = 0.020, MOM = 0.042)

# Correlations.
R <- diag(6)
dimnames(R) <- list(fac, fac)
corr <- function(a, b, r) {
  R[a, b] <<- r
  R[b, a] <<- r
}
corr("MKT", "SMB",  0.27); corr("MKT", "HML", -0.20); corr("MKT", "RMW", -0.22)
corr("MKT", "CMA", -0.38); corr("MKT", "MOM", -0.15)
corr("SMB", "HML",  0.00); corr("SMB", "RMW", -0.35); corr("SMB", "CMA", -0.05)
corr("SMB", "MOM", -0.05)
corr("HML", "RMW",  0.10); corr("HML", "CMA",  0.68); corr("HML", "MOM", -0.20)
corr("RMW", "CMA",  0.05); corr("RMW", "MOM",  0.10)
corr("CMA", "MOM",  0.02)
stopifnot(min(eigen(R, symmetric = TRUE, only.values = TRUE)$values) > 0)

Sigma <- diag(vol) %*% R %*% diag(vol)      # covariance of the returns
nu <- 5
Scale <- Sigma * (nu - 2) / nu              # t scale matrix with that covariance

# July 1963 to February 2024: 728 months.
date <- seq(as.Date("1963-07-01"), by = "month", length.out = 728)
stopifnot(format(date[728], "%Y-%m") == "2024-02")
n <- length(date)

# Multivariate t: mu + z / sqrt(chi2_nu / nu), z ~ N(0, Scale).
z <- matrix(rnorm(n * 6), n, 6) %*% chol(Scale)
g <- sqrt(rchisq(n, df = nu) / nu)
ret <- sweep(z / g, 2, mu, "+")

# Four decimals, as returns quoted in percent with two decimals.
ret <- round(ret, 4)
colnames(ret) <- fac

factors <- data.frame(date = date, ret, check.names = FALSE)
rownames(factors) <- NULL

dir.create("data", showWarnings = FALSE)
save(factors, file = file.path("data", "factors.rda"), compress = "xz")
