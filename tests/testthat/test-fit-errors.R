# Bad arguments of fit_model() stop with messages that name the argument.

test_that("bad arguments give clear errors", {
  d <- fit_data(60)
  two_dates <- cbind(d, when = d$date)
  unsorted <- d[c(2, 1, 3:60), ]
  lab <- cbind(d, lab = "x")
  withna <- d; withna$B[5] <- NA
  cases <- list(
    list(quote(fit_model(d)), "`x` is missing: give the x factors"),
    list(quote(fit_model(d, x = "Z")), "`x` names factors that are not columns of `data`: Z"),
    list(quote(fit_model(d, x = 5)), "`x`: column numbers must be whole numbers from 1 to 4"),
    list(quote(fit_model(d, x = TRUE)), "`x` must be a character vector of column names"),
    list(quote(fit_model(d, x = character())), "`x` has no x factors"),
    list(quote(fit_model(d, x = c("A", "A"))), "`x` names a factor more than once"),
    list(quote(fit_model(d, x = "A", family = "normal")),
         "`family` must be one of \"gaussian\", \"t\""),
    list(quote(fit_model(d, x = "A", prior = "none")),
         "`prior` must be one of \"training\", \"flat\""),
    list(quote(fit_model(d, x = "A", family = "t", nu = 2)),
         "`nu` must be a single number greater than 2"),
    list(quote(fit_model(d, x = "A", family = "t", nu = Inf)),
         "`nu` must be a single number greater than 2 and finite: nu = Inf is the Gaussian model"),
    list(quote(fit_model(d, x = "A", trfrac = 1)),
         "`trfrac` must be a single number strictly between 0 and 1"),
    list(quote(fit_model(d, x = "A", trfrac = 0.05)),
         "The training sample has 3 rows .* more rows than the 4 factors: increase `trfrac`"),
    list(quote(fit_model(d, x = "A", trfrac = 0.95)),
         "The estimation sample has 3 rows .* decrease `trfrac`"),
    list(quote(fit_model(d, x = "A", family = "t", draws = 20)),
         "`draws` must be a single whole number from 21 .*uses 20 lags"),
    list(quote(fit_model(d, x = "A", draws = 1)),
         "`draws` must be a single whole number from 2 to [0-9]+\\.$"),
    list(quote(fit_model(d, x = "A", family = "t", burnin = -1)),
         "`burnin` must be a single whole number from 0"),
    list(quote(fit_model(d, x = "A", chains = 2)),
         "`chains` > 1 applies to the Student-t family only"),
    list(quote(fit_model(d, x = "A", family = "t", chains = 0)),
         "`chains` must be a single whole number from 1 to 1000"),
    list(quote(fit_model(d, x = "A", diagprior = NA)), "`diagprior` must be TRUE or FALSE"),
    list(quote(fit_model(lab, x = "A")), "must be numeric factor returns.*not numeric: lab"),
    list(quote(fit_model(withna, x = "A")), "must not contain missing or non-finite values"),
    list(quote(fit_model(two_dates, x = "A")), "`data` has 2 Date columns \\(date, when\\)"),
    list(quote(fit_model(unsorted, x = "A")), "dates of the rows of `data` must be strictly increasing"),
    list(quote(fit_model(list(1, 2), x = 1)), "`data` must be a numeric matrix or a data frame"),
    list(quote(fit_model(transform(d, D = A), x = c("A", "B"))),
         "linearly dependent \\(D: a combination of the others"))
  for (cs in cases)
    expect_error(eval(cs[[1]], list(fit_model = vorlan::fit_model)), cs[[2]],
                 label = deparse(cs[[1]]))
})

test_that("the validator names what is wrong with an object", {
  fit <- fit_case("g_x")
  expect_identical(vorlan::validate_vorlan_fit(fit), fit)
  expect_error(vorlan::validate_vorlan_fit(unclass(fit)), "the class is not \"vorlan_fit\"")
  # the fit with one component changed
  alter <- function(f) structure(f(unclass(fit)), class = "vorlan_fit")
  broken <- list(
    list(function(o) { o$draws <- NULL; o }, "missing draws"),
    list(function(o) { o$family <- "normal"; o }, "`family` is not"),
    list(function(o) { colnames(o$draws)[1] <- "lam[Z]"; o }, "do not have the variables of the model"),
    list(function(o) { o$chain <- o$chain + 1L; o }, "`draws` rows per chain"),
    list(function(o) { o$rows$training <- o$rows$training[-1]; o }, "do not split the rows"),
    list(function(o) { o$dates <- o$dates[-1]; o }, "one date per row"),
    list(function(o) { o$data <- o$data[, 2:1]; o }, "x factors followed by the w factors"))
  for (b in broken) expect_error(vorlan::validate_vorlan_fit(alter(b[[1]])), b[[2]])
})
