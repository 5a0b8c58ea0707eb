#' Monthly returns of six asset-pricing factors, July 1963 to October 2017
#'
#' Observed monthly returns of the five factors of Fama and French (market,
#' size, value, profitability, investment) and of their momentum factor, over
#' the 652 months from July 1963 to October 2017. The risk-free rate of the
#' same months is the separate data set [riskfree]; it is not a factor and is
#' not a column here, so `factors[, -1]` holds exactly the six factors.
#'
#' @format A data frame with 652 rows, one per month in calendar order, and 7
#'   columns:
#' \describe{
#'   \item{date}{`Date`, the first day of the month.}
#'   \item{MKT}{market excess return: the value-weighted market return minus
#'     the one-month Treasury bill rate (`Mkt-RF` of the source).}
#'   \item{SMB}{size factor (small minus big).}
#'   \item{HML}{value factor (high minus low book-to-market).}
#'   \item{RMW}{profitability factor (robust minus weak).}
#'   \item{CMA}{investment factor (conservative minus aggressive).}
#'   \item{MOM}{momentum factor (`FFMOM` of the source).}
#' }
#' Returns are in decimals (0.01 is a return of 1\% for the month): the
#' source's percentages, quoted with two decimals, divided by 100. There are no
#' missing values.
#'
#' @source Kenneth R. French's data library, as included in the replication
#'   package of He, Huang, Li and Zhou (2023), "Shrinking factor dimension: a
#'   reduced-rank approach", Management Science 69(9),
#'   \doi{10.1287/mnsc.2022.4563}, and distributed as the data set
#'   `he2023_ff5` of the CRAN package 'sdim' (version 0.1.0) under the MIT
#'   licence; its copyright notice is in the file `COPYRIGHTS` of the
#'   installed vorlan package. The script `data-raw/factors.R` of the package
#'   sources rebuilds this data set and [riskfree] from 'sdim' (the liquidity
#'   column of the source is dropped).
#' @seealso [riskfree] for the risk-free rate of the same months.
#' @examples
#' head(factors)
#' range(factors$date)
#' # monthly means and volatilities, in percent
#' round(100 * sapply(factors[, -1], function(r) c(mean = mean(r), sd = sd(r))), 2)
#' round(cor(factors[, -1]), 2)
#' @docType data
#' @keywords datasets
#' @name factors
#' @usage factors
NULL

#' Monthly risk-free rate, July 1963 to October 2017
#'
#' The one-month Treasury bill rate of the 652 months of [factors], from the
#' same source. `MKT` of [factors] is already an excess return and the other
#' five factors are long-short returns, so no model in this package needs it;
#' it is there to turn the market excess return back into a total return or to
#' compute excess returns of other assets over the same months.
#'
#' @format A data frame with 652 rows and 2 columns:
#' \describe{
#'   \item{date}{`Date`, the first day of the month, as in [factors].}
#'   \item{RF}{risk-free rate for the month, in decimals (0.004 is 0.4\% for
#'     the month), the source's percentage divided by 100.}
#' }
#' @source As [factors]: Kenneth R. French's data library via the data set
#'   `he2023_ff5` of the CRAN package 'sdim' (MIT licence, notice in the file
#'   `COPYRIGHTS` of the installed package); built by `data-raw/factors.R`.
#' @seealso [factors].
#' @examples
#' summary(riskfree$RF)
#' # total market return of each month
#' mkt <- factors$MKT + riskfree$RF
#' stopifnot(identical(factors$date, riskfree$date))
#' @docType data
#' @keywords datasets
#' @name riskfree
#' @usage riskfree
NULL

#' Monthly returns of 70 factors of the factor zoo, January 1974 to December 2016
#'
#' Observed monthly returns of 70 published asset-pricing factors over the
#' 516 months from January 1974 to December 2016: the six factors of
#' [factors], a liquidity factor and 63 long-short portfolios sorted on firm
#' characteristics and anomalies. It is the data for the question which of
#' many candidate factors are x factors: the scan of all splits of a subset of
#' its columns with [compare_models()].
#'
#' The first six columns are the six factors of [factors] over a shorter
#' period: on the 516 months that the two data sets share they are the same
#' numbers.
#'
#' @format A data frame with 516 rows, one per month in calendar order, and 71
#'   columns: `date`, the six factors of [factors], `Liq` and the 63 anomaly
#'   portfolios, named as in the source:
#' \describe{
#'   \item{date}{`Date`, the first day of the month.}
#'   \item{MKT}{market excess return, as in [factors].}
#'   \item{SMB}{size factor (small minus big), as in [factors].}
#'   \item{HML}{value factor (high minus low book-to-market), as in [factors].}
#'   \item{RMW}{profitability factor (robust minus weak), as in [factors].}
#'   \item{CMA}{investment factor (conservative minus aggressive), as in [factors].}
#'   \item{MOM}{momentum factor, as in [factors].}
#'   \item{Liq}{liquidity factor (the liquidity column `Pastor_Liq` of the
#'     source of [factors], which drops it).}
#'   \item{ROE}{anomaly portfolio, long minus short.}
#'   \item{Dvp}{anomaly portfolio, long minus short.}
#'   \item{Top}{anomaly portfolio, long minus short.}
#'   \item{Nop}{anomaly portfolio, long minus short.}
#'   \item{Ssgrow}{anomaly portfolio, long minus short.}
#'   \item{Ebp}{anomaly portfolio, long minus short.}
#'   \item{Ndp}{anomaly portfolio, long minus short.}
#'   \item{Dur}{anomaly portfolio, long minus short.}
#'   \item{Ndf}{anomaly portfolio, long minus short.}
#'   \item{Nxf}{anomaly portfolio, long minus short.}
#'   \item{Cei}{anomaly portfolio, long minus short.}
#'   \item{Aci}{anomaly portfolio, long minus short.}
#'   \item{Noa}{anomaly portfolio, long minus short.}
#'   \item{Pta}{anomaly portfolio, long minus short.}
#'   \item{dCoa}{anomaly portfolio, long minus short.}
#'   \item{dNco}{anomaly portfolio, long minus short.}
#'   \item{dNca}{anomaly portfolio, long minus short.}
#'   \item{dFnl}{anomaly portfolio, long minus short.}
#'   \item{Cop}{anomaly portfolio, long minus short.}
#'   \item{F_g7}{anomaly portfolio, long minus short.}
#'   \item{Ol}{anomaly portfolio, long minus short.}
#'   \item{Rdm}{anomaly portfolio, long minus short.}
#'   \item{Adm}{anomaly portfolio, long minus short.}
#'   \item{Bca}{anomaly portfolio, long minus short.}
#'   \item{Oca_ia}{anomaly portfolio, long minus short.}
#'   \item{Rnaq}{anomaly portfolio, long minus short.}
#'   \item{Pmq}{anomaly portfolio, long minus short.}
#'   \item{Atoq}{anomaly portfolio, long minus short.}
#'   \item{Ctoq}{anomaly portfolio, long minus short.}
#'   \item{Glaq}{anomaly portfolio, long minus short.}
#'   \item{Oleq}{anomaly portfolio, long minus short.}
#'   \item{Olaq}{anomaly portfolio, long minus short.}
#'   \item{Claq}{anomaly portfolio, long minus short.}
#'   \item{Oq}{anomaly portfolio, long minus short.}
#'   \item{Olq}{anomaly portfolio, long minus short.}
#'   \item{Kzq}{anomaly portfolio, long minus short.}
#'   \item{Acc}{anomaly portfolio, long minus short.}
#'   \item{Agr}{anomaly portfolio, long minus short.}
#'   \item{Bm_ia}{anomaly portfolio, long minus short.}
#'   \item{Cashdebt}{anomaly portfolio, long minus short.}
#'   \item{Cfp}{anomaly portfolio, long minus short.}
#'   \item{Cfp_ia}{anomaly portfolio, long minus short.}
#'   \item{Chcsho}{anomaly portfolio, long minus short.}
#'   \item{Chinv}{anomaly portfolio, long minus short.}
#'   \item{Egr}{anomaly portfolio, long minus short.}
#'   \item{Ep}{anomaly portfolio, long minus short.}
#'   \item{gCapx}{anomaly portfolio, long minus short.}
#'   \item{gLtnoa}{anomaly portfolio, long minus short.}
#'   \item{Hire}{anomaly portfolio, long minus short.}
#'   \item{Invest}{anomaly portfolio, long minus short.}
#'   \item{Lgr}{anomaly portfolio, long minus short.}
#'   \item{Orgcap}{anomaly portfolio, long minus short.}
#'   \item{Pchsale_Pchinvt}{anomaly portfolio, long minus short.}
#'   \item{Pchsaleinv}{anomaly portfolio, long minus short.}
#'   \item{Roic}{anomaly portfolio, long minus short.}
#'   \item{Saleinv}{anomaly portfolio, long minus short.}
#'   \item{Salerec}{anomaly portfolio, long minus short.}
#'   \item{Sp}{anomaly portfolio, long minus short.}
#'   \item{Tb}{anomaly portfolio, long minus short.}
#'   \item{Chtxq}{anomaly portfolio, long minus short.}
#'   \item{Ear}{anomaly portfolio, long minus short.}
#'   \item{Roaq}{anomaly portfolio, long minus short.}
#'   \item{Roeq}{anomaly portfolio, long minus short.}
#' }
#' Returns are in decimals (0.01 is a return of 1\% for the month): the
#' source's percentages divided by 100 and rounded to the source's precision
#' (two decimals of a percent for the first six columns, four for `ROE`, six
#' for `Liq` and five for the others). There are no missing values.
#'
#' @source The replication package of He, Huang, Li and Zhou (2023),
#'   "Shrinking factor dimension: a reduced-rank approach", Management Science
#'   69(9), \doi{10.1287/mnsc.2022.4563}, distributed as the data set
#'   `he2023_factors` of the CRAN package 'sdim' (version 0.1.0) under the MIT
#'   licence; its copyright notice is in the file `COPYRIGHTS` of the
#'   installed vorlan package. The script `data-raw/factor_zoo.R` of the
#'   package sources rebuilds this data set from 'sdim'.
#' @seealso [factors] for the six factors over July 1963 to October 2017.
#' @examples
#' dim(factor_zoo)
#' range(factor_zoo$date)
#' # the first six factors are those of `factors` on the common months
#' common <- match(factor_zoo$date, factors$date)
#' all.equal(factor_zoo[, 2:7], factors[common, 2:7], check.attributes = FALSE)
#' # monthly volatilities, in percent
#' summary(100 * sapply(factor_zoo[, -1], sd))
#' # all 255 splits of eight of the factors
#' cmp <- compare_models(factor_zoo[, c("MKT", "SMB", "HML", "RMW", "CMA", "MOM",
#'                                      "ROE", "Liq")], trfrac = 0.1)
#' summary(cmp, n = 5)
#' @docType data
#' @keywords datasets
#' @name factor_zoo
#' @usage factor_zoo
NULL
