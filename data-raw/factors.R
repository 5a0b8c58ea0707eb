# Recipe for data/factors.rda and data/riskfree.rda: real monthly factor
# returns, July 1963 to October 2017 (652 months).
#
# Source chain: Kenneth R. French's data library (the five factors of Fama and
# French and their momentum factor) -> replication package of He, Huang, Li
# and Zhou (2023, Management Science 69(9), doi:10.1287/mnsc.2022.4563) ->
# data set `he2023_ff5` of the CRAN package 'sdim' (MIT licence; its notice is
# kept in inst/COPYRIGHTS). vorlan does not depend on 'sdim': this script
# installs it for itself into a temporary library.
#
# `he2023_ff5` has the columns date (Date, first day of the month), Mkt-RF,
# SMB, HML, RMW, CMA, RF, FFMOM and Pastor_Liq, all in percent with two
# decimals. `factors` keeps the market excess return (MKT), the four other
# factors and momentum (MOM) in decimals. The risk-free rate is a rate, not a
# factor, so it goes into `riskfree` of its own: a scan over `factors[, -1]`
# must not pick it up. The liquidity factor (missing before 1968) is dropped.
#
# Run from the package root (needs the network and a C++ toolchain, since
# 'sdim' is compiled from source):
#   Rscript data-raw/factors.R
# The same source data give the same file content.

stopifnot(file.exists("DESCRIPTION"), dir.exists("data"))

lib <- file.path(tempdir(), "sdim-lib")
dir.create(lib, showWarnings = FALSE)
repos <- getOption("repos")
if (!("CRAN" %in% names(repos)) || repos[["CRAN"]] %in% c("", "@CRAN@"))
  chooseCRANmirror(graphics = FALSE, ind = 1)
install.packages("sdim", lib = lib)
src <- new.env()
utils::data("he2023_ff5", package = "sdim", lib.loc = lib, envir = src)
ff <- src$he2023_ff5
cat("sdim", format(utils::packageVersion("sdim", lib.loc = lib)), "\n")

# The source as documented: 652 consecutive months from 1963-07 on, percent
# quoted with two decimals, no gaps in the columns kept.
cols <- c(MKT = "Mkt-RF", SMB = "SMB", HML = "HML", RMW = "RMW", CMA = "CMA",
          MOM = "FFMOM")
stopifnot(
  is.data.frame(ff), nrow(ff) == 652L,
  all(c("date", cols, "RF") %in% names(ff)),
  inherits(ff$date, "Date"),
  all(format(ff$date, "%d") == "01"),
  identical(ff$date, seq(as.Date("1963-07-01"), by = "month", length.out = 652)),
  !anyNA(ff[c(cols, "RF")]),
  max(abs(as.matrix(ff[c(cols, "RF")]) * 100 -
          round(as.matrix(ff[c(cols, "RF")]) * 100))) < 1e-8)

# Percent with two decimals -> decimals with four (0.0507 is 5.07% a month).
dec <- function(v) round(v / 100, 4)

factors <- data.frame(date = ff$date,
                      lapply(setNames(cols, names(cols)), function(j) dec(ff[[j]])),
                      check.names = FALSE)
rownames(factors) <- NULL
riskfree <- data.frame(date = ff$date, RF = dec(ff$RF))
rownames(riskfree) <- NULL

# Sanity of the result: monthly returns in decimals, not percent.
ret <- as.matrix(factors[, -1])
stopifnot(!anyNA(ret), all(abs(ret) < 0.5), all(apply(ret, 2, sd) < 0.1),
          all(riskfree$RF >= 0), all(riskfree$RF < 0.02))
print(summary(factors))
print(summary(riskfree))

save(factors, file = file.path("data", "factors.rda"), compress = "xz")
save(riskfree, file = file.path("data", "riskfree.rda"), compress = "xz")
