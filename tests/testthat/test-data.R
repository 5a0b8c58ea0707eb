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

test_that("factor_zoo: 516 months of 70 factors in decimals; its first six are `factors`", {
  expect_s3_class(factor_zoo, "data.frame")
  expect_identical(dim(factor_zoo), c(516L, 71L))
  expect_identical(names(factor_zoo)[1:8],
                   c("date", "MKT", "SMB", "HML", "RMW", "CMA", "MOM", "Liq"))
  expect_false(anyDuplicated(names(factor_zoo)) > 0)
  expect_identical(factor_zoo$date,
                   seq(as.Date("1974-01-01"), as.Date("2016-12-01"), by = "month"))
  ret <- as.matrix(factor_zoo[, -1])
  expect_true(is.double(ret) && !anyNA(ret))
  vol <- apply(ret, 2, sd)
  expect_true(all(vol > 0.01 & vol < 0.06))
  # the source quotes percent with at most six decimals
  expect_equal(ret * 1e8, round(ret * 1e8), tolerance = 1e-8)

  # the same numbers as `factors` on every common month, and only there
  common <- match(factor_zoo$date, factors$date)
  expect_false(anyNA(common))
  expect_identical(factors$date[common], factor_zoo$date)
  expect_identical(unname(as.matrix(factor_zoo[, 2:7])),
                   unname(as.matrix(factors[common, 2:7])))
  expect_identical(names(factor_zoo)[2:7], names(factors)[-1])
})
