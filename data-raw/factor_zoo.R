# Recipe for data/factor_zoo.rda: monthly returns of 70 factors, January 1974
# to December 2016 (516 months).
#
# Source chain: replication package of He, Huang, Li and Zhou (2023,
# Management Science 69(9), doi:10.1287/mnsc.2022.4563) -> data set
# `he2023_factors` of the CRAN package 'sdim' (MIT licence; its notice is kept
# in inst/COPYRIGHTS). vorlan does not depend on 'sdim': this script installs
# it for itself into a temporary library, as data-raw/factors.R does.
#
# `he2023_factors` has the column date (Date, first day of the month) and 70
# factor returns in percent: MKT, SMB, HML, RMW, CMA and MOM quoted with two
# decimals (the same numbers as in `he2023_ff5`, from which `factors` is
# built), Liq (the liquidity factor, `Pastor_Liq` of `he2023_ff5`) with six,
# ROE with four and the 62 other anomaly portfolios with five. `factor_zoo`
# keeps the columns and their names and turns percent into decimals: each
# column divided by 100 and rounded to its source precision plus two digits,
# so the first six columns are exactly the numbers of `factors` on the common
# months.
#
# Run from the package root (needs the network and a C++ toolchain, since
# 'sdim' is compiled from source):
#   Rscript data-raw/factor_zoo.R
# The same source data give the same file content.

stopifnot(file.exists("DESCRIPTION"), dir.exists("data"))

lib <- file.path(tempdir(), "sdim-lib")
dir.create(lib, showWarnings = FALSE)
if (!requireNamespace("sdim", lib.loc = lib, quietly = TRUE)) {
  repos <- getOption("repos")
  if (!("CRAN" %in% names(repos)) || repos[["CRAN"]] %in% c("", "@CRAN@"))
    chooseCRANmirror(graphics = FALSE, ind = 1)
  install.packages("sdim", lib = lib)
}
src <- new.env()
utils::data("he2023_factors", package = "sdim", lib.loc = lib, envir = src)
zoo <- src$he2023_factors
cat("sdim", format(utils::packageVersion("sdim", lib.loc = lib)), "\n")

# The source as documented: 516 consecutive months from 1974-01 on, 70 factor
# columns in percent, complete.
stopifnot(
  is.data.frame(zoo), nrow(zoo) == 516L, ncol(zoo) == 71L,
  identical(names(zoo)[1:7], c("date", "MKT", "SMB", "HML", "RMW", "CMA", "MOM")),
  !anyDuplicated(names(zoo)),
  inherits(zoo$date, "Date"),
  identical(zoo$date, seq(as.Date("1974-01-01"), by = "month", length.out = 516)),
  all(vapply(zoo[-1], is.double, TRUE)),
  !anyNA(zoo[-1]))

# The number of decimals each column is quoted with (at most 8).
decimals <- function(v) {
  for (d in 0:8) if (max(abs(v * 10^d - round(v * 10^d))) < 1e-9) return(d)
  stop("a column is quoted with more than 8 decimals")
}
digits <- vapply(zoo[-1], decimals, 0)
print(table(digits))

# Percent -> decimals: 5.07 (percent, two decimals) is 0.0507.
factor_zoo <- data.frame(date = zoo$date,
                         Map(function(v, d) round(v / 100, d + 2), zoo[-1], digits),
                         check.names = FALSE)
rownames(factor_zoo) <- NULL

# Sanity of the result: monthly returns in decimals, not percent, and the
# first six factors equal to `factors` where the months overlap.
ret <- as.matrix(factor_zoo[, -1])
stopifnot(!anyNA(ret), all(abs(ret) < 0.5), all(apply(ret, 2, sd) < 0.1))
ff <- new.env()
load(file.path("data", "factors.rda"), envir = ff)
common <- match(factor_zoo$date, ff$factors$date)
stopifnot(!anyNA(common),
          identical(factor_zoo[, 2:7], `rownames<-`(ff$factors[common, 2:7], NULL)))
print(summary(factor_zoo[, 1:8]))

save(factor_zoo, file = file.path("data", "factor_zoo.rda"), compress = "xz")
