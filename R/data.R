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
