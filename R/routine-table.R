# The table of the registered .Call routines (inst/routines.txt): for each
# routine, in registration order, its name, the names and kinds of its
# arguments and the kind of its result. tools/routines.R generates the C++
# wrappers and the registration table from it, and the tests check the
# registration and the R wrappers against it.
read_routines <- function(file = system.file("routines.txt", package = "vorlan")) {
  lines <- grep("^\\s*(#|$)", readLines(file), value = TRUE, invert = TRUE)
  parts <- regmatches(lines, regexec("^(\\w+)\\((.*)\\) -> (\\w+)\\s*$", lines))
  bad <- lengths(parts) == 0L
  if (any(bad)) stop("malformed routine line: ", lines[bad][1])
  tab <- lapply(parts, function(p) {
    a <- strsplit(strsplit(p[3], ",\\s*")[[1]], "\\s+")
    list(name = p[2], kinds = vapply(a, `[`, "", 1L), args = vapply(a, `[`, "", 2L),
         result = p[4])
  })
  names(tab) <- vapply(tab, `[[`, "", "name")
  kinds <- unlist(lapply(tab, `[[`, "kinds"))
  known <- c("mat", "col", "int", "dbl", "chr", "list")
  if (!all(kinds %in% known))
    stop("unknown argument kind: ", setdiff(kinds, known)[1])
  tab
}
