# Shared pieces of the plots: probabilities on the logit scale, dot charts of
# the top rows and paths that can be told apart.

# Probabilities are drawn on the logit scale, so that 0.001, 0.01 and 0.9 are
# all visible; values beyond [prob_floor, 1 - prob_floor] (0 and 1 among
# them) are drawn at the edges.
prob_floor <- 5e-4
prob_ticks <- c(0.001, 0.01, 0.1, 0.5, 0.9, 0.99, 0.999)
logit_prob <- function(p) stats::qlogis(pmin(pmax(p, prob_floor), 1 - prob_floor))

prob_axis <- function(side) {
  at <- logit_prob(prob_ticks)
  if (side %in% c(1, 3)) graphics::abline(v = at, col = "grey90")
  else graphics::abline(h = at, col = "grey90")
  graphics::axis(side, at = at, labels = format(prob_ticks, drop0trailing = TRUE),
                 cex.axis = 0.8, las = 1)
}

# Labels cut to `width` characters.
short_label <- function(x, width = 45L)
  ifelse(nchar(x) > width, paste0(substr(x, 1L, width - 3L), "..."), x)

# A dot chart of probabilities on the logit scale, the top `n` rows from the
# top down, with +- 2 MCSE where given and the rest summarised under the title.
prob_dots <- function(p, labels, main, n = length(p), mcse = NULL,
                      xlab = "posterior probability (logit scale)") {
  ord <- order(p, decreasing = TRUE)
  keep <- ord[seq_len(min(n, length(p)))]
  rest <- ord[-seq_along(keep)]
  labels <- short_label(labels[keep])
  y <- rev(seq_along(keep))
  cex <- if (length(keep) > 30L) 0.55 else if (length(keep) > 15L) 0.7 else 0.8
  width <- max(graphics::strwidth(labels, units = "inches", cex = cex))
  op <- graphics::par(mar = c(4, 1.5 + width / graphics::par("csi"), 3, 1))
  on.exit(graphics::par(op))
  graphics::plot(NA, xlim = logit_prob(c(0, 1)), ylim = c(0.5, length(keep) + 0.5),
                 xaxt = "n", yaxt = "n", xlab = xlab, ylab = "", main = main)
  prob_axis(1)
  if (!is.null(mcse)) {
    m <- mcse[keep]
    ok <- is.finite(m)
    graphics::segments(logit_prob(p[keep] - 2 * m)[ok], y[ok], logit_prob(p[keep] + 2 * m)[ok],
                       y[ok], col = "grey40")
  }
  graphics::points(logit_prob(p[keep]), y, pch = 19, cex = 0.7)
  graphics::axis(2, at = y, labels = labels, las = 1, cex.axis = cex, tick = FALSE)
  if (length(rest))
    graphics::mtext(sprintf("%d more, each below %s", length(rest), signif(max(p[rest]), 2)),
                    side = 3, line = 0.3, cex = 0.7)
}

# Colours that can be told apart: the Okabe-Ito palette without its grey
# (eight colours); more paths go to small multiples.
path_colours <- function(n) unname(grDevices::palette.colors(9L, "Okabe-Ito")[-9L])[seq_len(n)]
max_paths <- 8L

# Paths (the columns of y over `when`): up to eight in one panel, in colours
# that can be told apart, with a legend; more as small multiples, each path
# in black over the others in grey, named in its panel. Probabilities go on
# the logit scale.
draw_paths <- function(when, y, main, ylab, prob = FALSE) {
  tr <- if (prob) logit_prob else identity
  ty <- tr(y)
  dates <- inherits(when, "Date")
  axes <- function(cex = 0.8) {
    if (dates) graphics::axis.Date(1, when, cex.axis = cex) else graphics::axis(1, cex.axis = cex)
    if (prob) prob_axis(2) else graphics::axis(2, cex.axis = cex, las = 1)
  }
  ylim <- if (prob) logit_prob(c(0, 1)) else range(ty, finite = TRUE)
  if (ncol(y) <= max_paths) {
    cols <- path_colours(ncol(y))
    graphics::matplot(when, ty, type = "l", lty = 1, lwd = 1.5, col = cols, main = main,
                      xlab = "", ylab = ylab, ylim = ylim, axes = FALSE)
    graphics::box()
    axes()
    graphics::legend("topleft", legend = short_label(colnames(y)), col = cols, lty = 1,
                     lwd = 1.5, cex = 0.7, box.col = NA,
                     bg = grDevices::adjustcolor("white", 0.8))
    return(invisible(NULL))
  }
  nc <- ceiling(sqrt(ncol(y)))
  op <- graphics::par(mfrow = c(ceiling(ncol(y) / nc), nc), mar = c(2, 3, 1.5, 0.5),
                      oma = c(0, 0, 2, 0))
  on.exit(graphics::par(op))
  for (j in seq_len(ncol(y))) {
    graphics::matplot(when, ty, type = "l", lty = 1, col = "grey85", xlab = "", ylab = "",
                      ylim = ylim, axes = FALSE)
    graphics::lines(when, ty[, j], lwd = 1.5)
    graphics::box()
    axes(0.6)
    graphics::title(main = short_label(colnames(y)[j], 30L), cex.main = 0.8, line = 0.4)
  }
  graphics::mtext(paste0(main, if (nzchar(ylab)) paste0(" (", ylab, ")")), outer = TRUE,
                  cex = 0.9, font = 2)
  invisible(NULL)
}
