# Runs the R lines `code` in a child Rscript in a process group of its own
# (with this session's library paths and vorlan attached). Once the child has
# created the file named by the variable STARTED it defines, and `after`
# seconds later, SIGINT goes to the whole group (as a terminal's Ctrl-C sends
# it, reaching parallel workers too) or to the child alone (as an IDE's stop
# button). Returns the child's output lines and the number of processes of
# the group still alive after the child ended (any left are killed).
interrupted_child <- function(code, after = 2, group = TRUE) {
  dir <- tempfile("int-child-")
  dir.create(dir)
  started <- file.path(dir, "started")
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "library(vorlan)",
    sprintf("STARTED <- '%s'", started),
    code), script)
  pid <- as.integer(system(sprintf("setsid '%s' '%s' > '%s' 2>&1 & echo $!",
                                   file.path(R.home("bin"), "Rscript"), script,
                                   file.path(dir, "out")), intern = TRUE))
  # (pgrep without a preloaded sanitizer runtime, which deadlocks it)
  alive <- function() {
    out <- suppressWarnings(system2("env", c("-u", "LD_PRELOAD", "pgrep", "-g", pid),
                                    stdout = TRUE))
    length(out)
  }
  for (i in 1:600) if (file.exists(started)) break else Sys.sleep(0.05)
  Sys.sleep(after)
  # (a negative pid signals the process group; tools::pskill() takes none)
  signal <- function(sig, to) system(sprintf("kill -%s %d 2> /dev/null", sig, to))
  signal("INT", if (group) -pid else pid)
  for (i in 1:600) if (isTRUE(tools::pskill(pid, 0L))) Sys.sleep(0.1) else break
  for (i in 1:30) if (alive() > 0L) Sys.sleep(0.1) else break
  left <- alive()
  if (left) signal("KILL", -pid)   # whatever is left of this test's group
  list(out = readLines(file.path(dir, "out")), left = left)
}

skip_without_process_groups <- function() {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("setsid")) || !nzchar(Sys.which("pgrep")), "no setsid or pgrep")
}
