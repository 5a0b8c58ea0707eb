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
  rmd <- list.files(doc, "\\.Rmd$")
  skip_if(length(rmd) == 0L, "vignettes not built (package installed from the sources)")
  expect_true(all(c("factor-zoo.Rmd", "vorlan.Rmd") %in% rmd))
  for (f in file.path(doc, sub("\\.Rmd$", ".html", rmd))) {
    html <- paste(readLines(f, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
    expect_identical(remote_loads(html), character(), label = basename(f))
    expect_false(grepl("mathjax", html, ignore.case = TRUE), label = basename(f))
    # formulas are <math> elements; a "math" span holds TeX left for a script
    expect_gt(sum(gregexpr("<math\\b", html, perl = TRUE)[[1]] > 0L), 0L, label = basename(f))
    expect_false(grepl("<span class=\"math", html, fixed = TRUE), label = basename(f))
  }
})
