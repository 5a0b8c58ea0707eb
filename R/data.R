#' Simulated monthly returns of six asset-pricing factors
#'
#' Monthly returns of six factors, July 1963 to February 2024 (728 months), for
#' the examples, the demonstration script and the tests. \strong{The returns
#' are simulated, not observed}: no copy of real factor-return data can be
#' distributed with the package, so the data set holds independent draws from a
#' multivariate Student-t distribution with 5 degrees of freedom whose mean
#' vector and covariance matrix are plausible monthly values for such factors
#' (means from 0.2\% to 0.6\% a month, volatilities from 2\% to 4.5\% a month,
#' a correlation of about 0.68 between the value and investment factors). They
#' carry no information about any real market. The recipe, with the exact
#' means, volatilities, correlations and seed, is the script
#' `data-raw/factors.R` of the package sources; it uses base R only.
#'
#' @format A data frame with 728 rows, one per month, and 7 columns:
#' \describe{
#'   \item{date}{`Date`, the first day of the month.}
#'   \item{MKT}{market excess return.}
#'   \item{SMB}{size factor (small minus big).}
#'   \item{HML}{value factor (high minus low book-to-market).}
#'   \item{RMW}{profitability factor (robust minus weak).}
#'   \item{CMA}{investment factor (conservative minus aggressive).}
#'   \item{MOM}{momentum factor.}
#' }
#' Returns are in decimals (0.01 is a return of 1\% for the month), rounded to
#' four decimals.
#'
#' @source Simulated by `data-raw/factors.R` (set.seed(19630701), 5 degrees of
#'   freedom). Licence: GPL (>= 3), as the package.
#' @examples
#' head(factors)
#' summary(factors$MKT)
#' round(cor(factors[, -1]), 2)
#' @docType data
#' @keywords datasets
#' @name factors
#' @usage factors
NULL
