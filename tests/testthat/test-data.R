test_that("factors: 652 consecutive months of six factor returns in decimals", {
  expect_s3_class(factors, "data.frame")
  expect_identical(names(factors), c("date", "MKT", "SMB", "HML", "RMW", "CMA", "MOM"))
  expect_identical(factors$date,
                   seq(as.Date("1963-07-01"), as.Date("2017-10-01"), by = "month"))
  ret <- as.matrix(factors[, -1])
  expect_true(is.double(ret) && !anyNA(ret))
  # monthly volatilities of a few percent: decimals, not percent
  vol <- apply(ret, 2, sd)
  expect_true(all(vol > 0.01 & vol < 0.06))
  # the source quotes percent with two decimals
  expect_equal(ret * 1e4, round(ret * 1e4), tolerance = 1e-8)
})

test_that("riskfree: the same months, a rate kept out of factors", {
  expect_identical(names(riskfree), c("date", "RF"))
  expect_identical(riskfree$date, factors$date)
  expect_true(!anyNA(riskfree$RF) && all(riskfree$RF >= 0 & riskfree$RF < 0.02))
  expect_false("RF" %in% names(factors))
})
