# The Student-t search: chains on the joint posterior of the split, the latent
# precisions and nu, scored by the Gaussian engine on tau-weighted rows.

# Thin entry point to the compiled chain (not exported).
search_student_chain <- function(Z, start, logprior, nu, lognuprior, steps, moves, trfrac,
                                 diagprior, tau0, nuindex, phase)
  .Call(`_vorlan_search_student_chain`, Z, start, logprior, nu, lognuprior, steps, moves,
        trfrac, diagprior, tau0, nuindex, phase)
