# The built vignettes read offline: no page loads a script, style sheet or
# image from the web (the formulas would otherwise wait for a remote MathJax),
# and every formula is MathML rather than TeX left for a script to typeset.

remote_loads <- function(html) {
  pat <- paste0("<(script|img|iframe)\\b[^>]*\\bsrc=\"(https?:)?//[^\"]*\"|",
                "<link\\b[^>]*\\bhref=\"(https?:)?//[^\"]*\"")
  regmatches(html, gregexpr(pat, html, perl = TRUE))[[1]]
}

test_that("the built vignettes load nothing from the web and carry their formulas as MathML", {
  doc <- system.file("doc", package = "vorlan")
  files <- list.files(doc, "\\.html$", full.names = TRUE)
  skip_if(length(files) == 0L, "vignettes not built (package installed from the sources)")
  expect_setequal(basename(files), c("factor-zoo.html", "vorlan.html"))
  for (f in files) {
    html <- paste(readLines(f, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
    expect_identical(remote_loads(html), character(), label = basename(f))
    expect_false(grepl("mathjax", html, ignore.case = TRUE), label = basename(f))
    # each formula pandoc found is a <math> element, none is left as TeX
    spans <- regmatches(html, gregexpr("<span class=\"math (inline|display)\">.{0,6}", html,
                                       perl = TRUE))[[1]]
    expect_gt(length(spans), 0L, label = basename(f))
    expect_true(all(grepl("<math", spans, fixed = TRUE)), label = basename(f))
  }
})
