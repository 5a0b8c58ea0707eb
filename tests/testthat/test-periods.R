# Gaps in the dates of the rows: found on the calendar of the inferred
# periodicity, silent on regular data of every frequency, and named by every
# door that takes the rows as consecutive periods.

gaps_of <- function(d) vorlan:::periodicity(d)$gaps

test_that("gaps are found on the calendar, and regular dates of every frequency pass", {
  set.seed(1)
  months <- seq(as.Date("1980-02-01"), by = "month", length.out = 240)
  week <- seq(as.Date("2000-01-07"), by = "week", length.out = 300)
  moved <- week; moved[50] <- moved[50] - 1; moved[90] <- moved[90] + 2  # holiday weeks
  days <- seq(as.Date("2001-01-01"), as.Date("2003-12-31"), by = "day")
  days <- days[!weekdays(days) %in% c("Saturday", "Sunday")]
  closed <- days[!(days > as.Date("2001-09-10") & days < as.Date("2001-09-17"))]  # a week closed
  regular <- list(
    month_starts = months, month_ends = months - 1,
    trading_month_ends = months - sample(1:4, 240, TRUE),
    mixed_days = months + sample(0:27, 240, TRUE),
    quarters = seq(as.Date("1950-04-01"), by = "quarter", length.out = 80) - 1,
    years = seq(as.Date("1900-12-31"), by = "year", length.out = 60),
    weeks = week, holiday_weeks = moved, trading_days = days, closed_week = closed,
    factors = factors$date, factor_zoo = factor_zoo[[which(vapply(factor_zoo, inherits, TRUE,
                                                                  what = "Date"))]])
  for (nm in names(regular))
    expect_identical(nrow(gaps_of(regular[[nm]])), 0L, label = nm)

  gapped <- list(
    list(d = months[-(121:132)], before = months[120], after = months[133], missing = 12),
    list(d = (months - 1)[-50], before = months[49] - 1, after = months[51] - 1, missing = 1),
    list(d = regular$quarters[-(10:11)], before = regular$quarters[9],
         after = regular$quarters[12], missing = 2),
    list(d = regular$years[-5], before = regular$years[4], after = regular$years[6], missing = 1),
    list(d = week[-(100:101)], before = week[99], after = week[102], missing = 2),
    list(d = days[-(300:320)], before = days[299], after = days[321], missing = 21))
  for (g in gapped) {
    got <- gaps_of(g$d)
    expect_identical(nrow(got), 1L)
    expect_identical(c(got$before, got$after), c(g$before, g$after))
    expect_equal(got$missing, g$missing)
  }
  # rows without dates are taken as consecutive months
  expect_identical(nrow(vorlan:::periodicity(NULL)$gaps), 0L)
})

test_that("the fit's methods name the gap; consecutive months pass without a word", {
  D <- factors[1:240, c("date", "MKT", "SMB", "HML", "MOM")]
  Dg <- D[-(121:132), ]
  gap <- "The rows of the fit are not consecutive months: 12 months are missing between 1973-06-01 and 1974-07-01"
  set.seed(1)
  fit <- fit_model(Dg, x = c("MKT", "SMB"), draws = 100)
  expect_match(paste(capture.output(print(fit)), collapse = " "),
               "Note: 12 months are missing between 1973-06-01 and 1974-07-01")
  expect_warning(s <- summary(fit), paste0(gap, "\\. SR_annual annualises \\(times sqrt\\(12\\)\\)"))
  expect_equal(s$table["SR_annual", "mean"], sqrt(12) * s$table["SR", "mean"])
  expect_warning(predict(fit), paste0(gap, "\\. predict\\(\\) draws the return of the month after the last row.*drop them from `data`"))
  set.seed(1)
  ok <- fit_model(D, x = c("MKT", "SMB"), draws = 100)
  expect_no_match(capture.output(print(ok)), "missing between")
  expect_no_warning(summary(ok))
  expect_no_warning(predict(ok))
  # several gaps: the first three are named and the others counted
  many <- fit_model(D[-c(30, 60, 90, 120, 150), ], x = "MKT", draws = 20)
  expect_warning(predict(many), "1 month is missing between 1965-11-01 and 1966-01-01;.*; and 2 more gaps")
})

test_that("an evaluation refuses a gap among its steps and warns of one before them", {
  D <- factors[1:240, c("date", "MKT", "SMB", "HML")]
  Dg <- D[-(121:132), ]
  m <- list("MKT", c("MKT", "SMB"))
  expect_error(evaluate_models(Dg, models = m),
               paste0("The rows of `data` are not consecutive months: 12 months are missing between 1973-06-01 and 1974-07-01\\. .*after ",
                      "1973-06-01 the next row is 13 months later\\. Evaluate the dates after ",
                      "the gap \\(`start = as.Date\\(\"1974-07-01\"\\)`\\)"))
  expect_error(evaluate_models(Dg, models = m, family = "t", draws = 30, burnin = 0),
               "the next row is 13 months later")
  expect_warning(ev <- evaluate_models(Dg, models = m, start = as.Date("1974-07-01")),
                 "12 months are missing .* before the first evaluation date")
  # the gap lies before the first date: the evaluation is that of the same rows
  expect_identical(ev$dates[1], as.Date("1974-07-01"))
  expect_no_warning(evaluate_models(D, models = m))
})

test_that("an average of a comparison warns of a gap once", {
  D <- factors[1:240, c("date", "MKT", "SMB", "HML")]
  Dg <- D[-(121:132), ]
  cmp <- compare_models(Dg[-1])
  set.seed(1)
  w <- testthat::capture_warnings(average_models(cmp, Dg, n = 3, draws = 300))
  expect_length(grep("12 months are missing between 1973-06-01 and 1974-07-01", w), 1L)
  expect_match(w, "predictive draws are of the period after the last row", all = FALSE)
})
