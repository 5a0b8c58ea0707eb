# Builds the documentation site into docs/ without the network and makes it
# read offline: see tools/site.sh, which installs what this needs.
#
#   Rscript tools/site.R

# No remote look-ups while building (pkgdown would ask CRAN for a link).
options(pkgdown.internet = FALSE)

# pkgdown writes mathematics as \( \), \[ \] and $$ $$ for a script fetched
# from the web; pandoc turns each formula into MathML, which browsers render
# as they are. Code blocks and scripts are left alone.
math_pattern <- "(?s)\\\\\\((.+?)\\\\\\)|\\\\\\[(.+?)\\\\\\]|\\$\\$(.+?)\\$\\$"

html_unescape <- function(x) {
  x <- gsub("&lt;", "<", x, fixed = TRUE)
  x <- gsub("&gt;", ">", x, fixed = TRUE)
  x <- gsub("&quot;", "\"", x, fixed = TRUE)
  x <- gsub("&#39;", "'", x, fixed = TRUE)
  gsub("&amp;", "&", x, fixed = TRUE)
}

# Browsers take mathvariant from each <mi>, not from an enclosing <mstyle>
# (\mathrm{data} would come out in italics).
upright <- function(m) {
  blocks <- gregexpr("(?s)<mstyle mathvariant=\"normal\">.*?</mstyle>", m, perl = TRUE)
  regmatches(m, blocks) <- lapply(regmatches(m, blocks), function(b)
    gsub("<mi>", "<mi mathvariant=\"normal\">", b, fixed = TRUE))
  m
}

# MathML of each formula (its delimiters included), NA where pandoc
# gives none.
tex_to_mathml <- function(formulas) {
  src <- tempfile(fileext = ".md")
  out <- tempfile(fileext = ".html")
  on.exit(unlink(c(src, out)))
  # one paragraph per formula, each line of a formula kept on one line
  writeLines(paste(gsub("\\s*\n\\s*", " ", html_unescape(formulas)), collapse = "\n\n"), src)
  rmarkdown::pandoc_convert(src, to = "html", from = "markdown+tex_math_single_backslash",
                            output = out, options = "--mathml")
  html <- paste(readLines(out, warn = FALSE), collapse = "\n")
  paras <- regmatches(html, gregexpr("(?s)<p>.*?</p>", html, perl = TRUE))[[1]]
  if (length(paras) != length(formulas)) return(rep(NA_character_, length(formulas)))
  math <- sub("(?s)^<p>(.*)</p>$", "\\1", paras, perl = TRUE)
  math <- vapply(math, upright, "", USE.NAMES = FALSE)
  ifelse(grepl("^<math[^>]*>.*</math>$", math), math, NA_character_)
}

mathml_page <- function(file) {
  html <- paste(readLines(file, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
  # pieces outside <pre>, <code> and <script>, where formulas are sought
  keep <- gregexpr("(?s)<(pre|code|script)\\b.*?</\\1>", html, perl = TRUE)[[1]]
  starts <- c(1L, if (keep[1] > 0) keep + attr(keep, "match.length"))
  ends <- c(if (keep[1] > 0) keep - 1L, nchar(html))
  text <- substring(html, starts, ends)
  code <- if (keep[1] > 0) regmatches(html, list(keep))[[1]] else character()
  hits <- regmatches(text, gregexpr(math_pattern, text, perl = TRUE))
  formulas <- unique(unlist(hits))
  if (!length(formulas)) return(0L)
  mathml <- tex_to_mathml(formulas)
  done <- !is.na(mathml)
  text <- vapply(text, function(t) {
    for (i in which(done)) t <- gsub(formulas[i], mathml[i], t, fixed = TRUE)
    t
  }, "", USE.NAMES = FALSE)
  out <- character(length(text) + length(code))
  out[seq(1, by = 2, length.out = length(text))] <- text
  out[seq(2, by = 2, length.out = length(code))] <- code
  writeLines(paste(out, collapse = ""), file, useBytes = TRUE)
  if (any(!done))
    message("Left as TeX in ", file, ": ", paste(formulas[!done], collapse = " "))
  sum(done)
}

# Any script, style sheet or image that a page would load from another host.
remote_loads <- function(dir) {
  files <- list.files(dir, "\\.html$", recursive = TRUE, full.names = TRUE)
  pat <- "<(script|link|img|iframe)\\b[^>]*\\b(src|href)=\"(https?:)?//[^\"]*\""
  hits <- lapply(files, function(f) {
    html <- paste(readLines(f, warn = FALSE), collapse = "\n")
    m <- regmatches(html, gregexpr(pat, html, perl = TRUE))[[1]]
    # a link element that is not a style sheet or an icon loads nothing
    m[!grepl("^<link", m) | grepl("rel=\"(stylesheet|icon|preload)", m)]
  })
  names(hits) <- files
  hits[lengths(hits) > 0]
}

# The reference index without sections that hold no topic (the catch-all of
# _pkgdown.yml is empty while every topic has its group).
drop_empty_sections <- function(file) {
  html <- paste(readLines(file, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
  empty <- paste0("<div class=\"section level2\">\\s*<h2 id=\"[^\"]*\">[^<]*",
                  "<a class=\"anchor\"[^>]*></a></h2>\\s*</div>")
  writeLines(gsub(empty, "", html, perl = TRUE), file, useBytes = TRUE)
}

# Every exported function must be found from the reference index: pkgdown
# itself refuses a topic left out of _pkgdown.yml, but not an export that
# only an internal topic documents (or none).
unindexed_exports <- function(site) {
  ns <- readLines("NAMESPACE")
  exports <- sub("^export\\((.*)\\)$", "\\1", grep("^export\\(", ns, value = TRUE))
  exports <- gsub("^\"|\"$", "", exports)
  idx <- paste(readLines(file.path(site, "reference", "index.html"), warn = FALSE), collapse = "\n")
  linked <- unique(regmatches(idx, gregexpr("href=\"[^\"#/:]+\\.html", idx))[[1]])
  linked <- sub("\\.html$", "", sub("^href=\"", "", linked))
  rd <- file.path("man", paste0(linked, ".Rd"))
  aliases <- unlist(lapply(rd[file.exists(rd)], function(f) {
    l <- grep("^\\\\alias\\{", readLines(f, warn = FALSE), value = TRUE)
    sub("^\\\\alias\\{(.*)\\}\\s*$", "\\1", l)
  }))
  setdiff(exports, gsub("\\\\%", "%", aliases))
}

pkgdown::build_site(".", preview = FALSE)

site <- "docs"
drop_empty_sections(file.path(site, "reference", "index.html"))
pages <- list.files(site, "\\.html$", recursive = TRUE, full.names = TRUE)
n <- vapply(pages, mathml_page, 0L)
message(sprintf("MathML: %d formulas in %d pages", sum(n), sum(n > 0)))
missing <- unindexed_exports(site)
if (length(missing))
  stop("exported but not reachable from the reference index: ",
       paste(missing, collapse = ", "), call. = FALSE)
bad <- remote_loads(site)
if (length(bad)) {
  for (f in names(bad)) message(f, ": ", paste(bad[[f]], collapse = "\n  "))
  stop("pages of the site load files from the web (above)", call. = FALSE)
}
message("The site is in ", normalizePath(site), "; open index.html")
