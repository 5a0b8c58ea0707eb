# The .Call interface: registration table, argument conversion, result
# shapes, error conditions and the random-number state around a call.

catch_error <- function(expr) tryCatch(expr, error = identity)

routines <- vorlan:::read_routines()

test_that("the .Call table lists the routines of the routine table with their argument counts", {
  loadNamespace("vorlan")
  reg <- getDLLRegisteredRoutines("vorlan")
  nargs <- lengths(lapply(routines, `[[`, "args"))
  sym <- paste0("_vorlan_", names(routines))
  expect_identical(names(reg$.Call), sym)
  expect_identical(vapply(reg$.Call, function(s) as.integer(s$numParameters), 1L),
                   setNames(nargs, sym))
  expect_length(reg$.C, 0)
  expect_length(reg$.Fortran, 0)
  expect_length(reg$.External, 0)
  expect_false(getLoadedDLLs()[["vorlan"]][["dynamicLookup"]])
  # each R wrapper passes its arguments, named as in the table, to its routine
  for (r in routines) {
    f <- get(r$name, envir = asNamespace("vorlan"))
    expect_identical(names(formals(f)), r$args, label = r$name)
    expect_identical(body(f), as.call(c(as.name(".Call"), as.name(paste0("_vorlan_", r$name)),
                                         lapply(r$args, as.name))), label = r$name)
  }
})

test_that("the generated wrappers are those of the routine table", {
  root <- normalizePath(testthat::test_path("..", ".."), mustWork = FALSE)
  skip_if_not(file.exists(file.path(root, "tools", "routines.R")), "package sources not available")
  owd <- setwd(root)
  on.exit(setwd(owd))
  out <- system2(file.path(R.home("bin"), "Rscript"), c("tools/routines.R", "--check"),
                 stdout = TRUE, stderr = TRUE)
  expect_null(attr(out, "status"))
  # the installed table is the one of the sources
  expect_identical(routines, vorlan:::read_routines(file.path(root, "inst", "routines.txt")))
})

test_that("conversion failures are conditions with Rcpp's exception classes", {
  e <- catch_error(vorlan::BpLS(1:3, matrix(1)))
  expect_identical(conditionMessage(e), "Not a matrix.")
  expect_identical(class(e), c("Rcpp::not_a_matrix", "C++Error", "error", "condition"))
  expect_identical(conditionCall(e), quote(vorlan::BpLS(1:3, matrix(1))))

  cases <- list(
    list(quote(vorlan::BpLS(matrix(1, 2, 1), data.frame(a = 1:2))),
         "Not a matrix.", "Rcpp::not_a_matrix"),
    list(quote(vorlan::BpLS(matrix(1), matrix("a"))),
         "Not compatible with requested type: [type=character; target=double].",
         "Rcpp::not_compatible"),
    list(quote(vorlan::diwish(diag(1), c(1, 2), diag(1))),
         "Expecting a single value: [extent=2].", "Rcpp::not_compatible"),
    list(quote(vorlan::diwish(diag(1), "a", diag(1))),
         "Not compatible with requested type: [type=character; target=double].",
         "Rcpp::not_compatible"),
    list(quote(vorlan::makeOmega(diag(1), diag(1), diag(1), "a", 1L)),
         "Not compatible with requested type: [type=character; target=integer].",
         "Rcpp::not_compatible"),
    list(quote(vorlan::multigamma(2, numeric(0))),
         "Expecting a single value: [extent=0].", "Rcpp::not_compatible")
  )
  for (cs in cases) {
    e <- catch_error(eval(cs[[1]]))
    expect_identical(conditionMessage(e), cs[[2]], label = deparse(cs[[1]]))
    expect_identical(class(e), c(cs[[3]], "C++Error", "error", "condition"),
                     label = deparse(cs[[1]]))
  }
})

test_that("arguments are converted from the last to the first", {
  # arguments 1 and 2 both invalid: the second one is reported
  expect_error(vorlan::diwish(1:3, c(1, 2), matrix(1)),
               "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(vorlan::diwish(1:3, 1, matrix("a")),
               "Not compatible with requested type: [type=character; target=double].",
               fixed = TRUE)
  expect_error(vorlan::diwish(matrix("a"), 1, 1:3), "Not a matrix.", fixed = TRUE)
  expect_error(vorlan::makeOmega(1:3, diag(1), diag(1), "a", 1:2),
               "Expecting a single value: [extent=2].", fixed = TRUE)
})

test_that("library failures carry the standard exception type and the call", {
  e <- catch_error(vorlan::BpLS(matrix(1, 3, 1), matrix(1, 4, 1)))
  expect_identical(conditionMessage(e),
                   "matrix multiplication: incompatible matrix dimensions: 1x4 and 3x1")
  expect_identical(class(e), c("std::logic_error", "C++Error", "error", "condition"))
  expect_identical(names(unclass(e)), c("message", "call", "cppstack"))
  expect_identical(conditionCall(e), quote(vorlan::BpLS(matrix(1, 3, 1), matrix(1, 4, 1))))

  e <- catch_error(vorlan::SigmainvLS(cbind(1:4, 2), matrix(1, 4, 1),
                                      matrix(c(2.5, 2), 1)))
  expect_identical(conditionMessage(e), "inv(): matrix is singular")
  expect_identical(class(e), c("std::runtime_error", "C++Error", "error", "condition"))
})

test_that("integer and logical arguments are coerced", {
  expect_equal(vorlan::BpLS(matrix(1:4, 2), matrix(TRUE, 2, 1)), matrix(c(1.5, 3.5), 1))
  expect_identical(vorlan::multigamma(3L, 2L), vorlan::multigamma(3, 2))
  x <- cbind(c(0.2, 1.1, -0.4, 0.9), c(1.5, 0.3, 0.8, 2.0))
  lam <- matrix(c(0.1, 0.4))
  expect_identical(vorlan::logmargc(lam, x, TRUE), vorlan::logmargc(lam, x, 1L))
})

test_that("a double for an int argument is truncated toward zero", {
  x <- cbind(c(0.2, 1.1, -0.4, 0.9), c(1.5, 0.3, 0.8, 2.0))
  lam <- matrix(c(0.1, 0.4))
  two <- vorlan::logmargc(lam, x, 2L)
  expect_false(identical(two, vorlan::logmargc(lam, x, 3L)))
  expect_identical(vorlan::logmargc(lam, x, 2.9), two)
  expect_identical(vorlan::logmargc(lam, x, -2.9), vorlan::logmargc(lam, x, -2L))
  # kx = kw = 2.9 sizes the joint matrix as 2 + 2
  P <- matrix(c(2, 0.5, 0.5, 1), 2)
  G <- matrix(c(0.3, -0.2, 0.1, 0.4), 2)
  expect_identical(vorlan::makeOmega(P, G, P, 2.9, 2.9), vorlan::makeOmega(P, G, P, 2L, 2L))
})

test_that("a matrix is accepted for a column vector and read by columns", {
  P <- matrix(c(2, 0.5, 0.5, 1), 2)
  expect_identical(vorlan::dmvn0(matrix(c(0.3, -1.2), 1, 2), P), vorlan::dmvn0(c(0.3, -1.2), P))
  expect_identical(vorlan::xpnd(matrix(1:6, 2, 3)), vorlan::xpnd(as.numeric(1:6)))
})

test_that("results have the host shapes of their kinds", {
  v <- vorlan::vech_(diag(3))
  expect_identical(dim(v), c(6L, 1L))
  set.seed(11)
  z <- vorlan::rmvn0(diag(2))
  expect_true(is.matrix(z) && is.double(z))
  expect_identical(dim(z), c(2L, 1L))
  expect_identical(dim(vorlan::xpnd(c(1, 2, 3))), c(2L, 2L))

  P <- matrix(c(2, 0.5, 0.5, 1), 2)
  x <- cbind(c(0.2, 1.1, -0.4, 0.9), c(1.5, 0.3, 0.8, 2.0))
  doubles <- list(
    vorlan::loglik(x, matrix(1, 4, 1), matrix(c(0.5, 1), 1), P),
    vorlan::dmvn0(c(1, 2), P),
    vorlan::dmvn1(c(1, 2), c(0, 1), P),
    vorlan::dmvn2(c(1, 2), c(0, 1), chol(P)),
    vorlan::diwish(P, 4, diag(2)),
    vorlan::multigamma(3, 2),
    vorlan::logmargc(matrix(c(0.1, 0.4)), x, 2L),
    vorlan::loglikxt(x, c(0.5, 1), P, 5, 2L, 4L)
  )
  for (d in doubles) {
    expect_true(is.double(d))
    expect_length(d, 1)
    expect_null(attributes(d))
  }
})

test_that("draws taken before a failure advance the host's stream", {
  # the first draw succeeds (2 location and 2 noise normals), the second
  # precision is not positive definite
  omxinvd <- rbind(c(1, 0, 1), c(1, 2, 1))
  set.seed(2024)
  e <- catch_error(vorlan::predictfacret(diag(2), matrix(0, 2, 2), omxinvd, 0, 2L))
  after <- seed_now()
  expect_identical(conditionMessage(e), "chol(): decomposition failed")
  expect_identical(class(e), c("std::runtime_error", "C++Error", "error", "condition"))
  set.seed(2024)
  rnorm(4)
  expect_identical(after, seed_now())
})
