// Closed-form log marginal likelihood of the Gaussian models by the identity
// log m = log likelihood + log prior - log posterior, evaluated at the
// least-squares point of the estimation rows. The same ordinate terms serve
// the Gaussian samplers at their star values.
#include "vorlan.h"

using namespace arma;

// Needs kappa and Qx0 already in m, so it runs after model_split_ or model_given_; the data need
// not be there yet. A kappa of 0.25 gives prec0 = 4, the weight of the prior mean counted in
// observations.
void model_prior_(Model& m) {
  m.prec0 = 1.0 / m.kappa;
  m.Qx0inv = inv(m.Qx0);
  flat_prior_(m);
}

// The row count comes from X alone, so W may be empty for a model without a w block. iota is the n
// x 1 regressor of ones that turns lam' into an n x kx matrix of means.
void model_data_(Model& m, const mat& X, const mat& W) {
  m.X = X;
  m.W = W;
  m.n = int(X.n_rows);
  m.iota = ones(X.n_rows);
}

// Copies the caller's prior without deriving Qx0inv; model_prior_ must follow before the posterior
// ordinates are taken.
void model_given_(Model& m, int kx, int kw, double rho0, const mat& Q0, double kappa,
                  const colvec& lam0, const mat& Qx0, const mat& Qg0, const mat& Qwdotx0,
                  int ntr, int flatprior) {
  m.kx = kx;
  m.kw = kw;
  m.flatprior = flatprior;
  m.rho0 = rho0;
  m.Q0 = Q0;
  m.kappa = kappa;
  m.prec0 = 1.0 / kappa;
  m.lam0 = lam0;
  m.Qx0 = Qx0;
  m.Qg0 = Qg0;
  m.Qwdotx0 = Qwdotx0;
  m.ntr = ntr;
}

// Leaves kx, kw and flatprior alone, so the caller sets them itself. The data stored are the
// estimation rows of the split, not the full sample.
void model_split_(Model& m, const PriorSet& ps) {
  m.Q0 = ps.Q0;
  m.ntr = ps.ntr;
  m.rho0 = ps.rho0;
  m.kappa = ps.kappa;
  m.lam0 = ps.lam0;
  m.Qx0 = ps.Qx0;
  m.Qg0 = ps.Qg0;
  m.Qwdotx0 = ps.Qwdotx0;
  model_data_(m, ps.xest, ps.west);
}

// The star values come as precisions (omxinvst, omwxinvst) together with their inverses (Omxbar,
// Omwbar). A joint model must have XtX and XtW filled beforehand; without the w block those terms
// keep their initial values.
GaussTerms gauss_terms_(const GaussModel& g, const colvec& lamst, const mat& omxinvst,
                        const mat& Omxbar, const mat& gamst, const mat& omwxinvst,
                        const mat& Omwbar) {
  GaussTerms t;
  // likelihoods: matrix normal with the n x n identity as row precision
  t.loglikx = pdfmatnI_(g.X, g.iota * lamst.t(), omxinvst, g.n, g.kx);
  if (g.joint) t.loglikw = pdfmatnI_(g.W, g.X * gamst, omwxinvst, g.n, g.kw);
  // The joint posterior ordinate is factored: Omx given the data, with lam integrated out, then
  // lam given Omx. Hence postOmx takes no lamst, while postlam takes omxinvst. The w block below
  // splits the same way.
  t.pdfomx = postOmx(omxinvst, g.X, g.iota, g.lam0, g.prec0, g.Qx0, g.rho0, g.kw, g.n, 0.0);
  t.pdflam = postlam(lamst, g.X, g.iota, omxinvst, g.prec0, g.lam0, g.n, lamst);
  if (g.joint) {
    t.pdfomwx = postOmwdotx(omwxinvst, g.W, g.X, g.XtX, g.Qx0, g.Qx0inv, g.Qg0, g.Qwdotx0,
                            g.rho0, g.n, 0.0);
    t.pdfgamp = postGamp(gamst, g.XtX, g.XtW, g.Qx0, g.Qg0, omwxinvst, mat(), mat(), g.kx, g.kw);
  }
  // Assigning through a reference to the base part fills in the prior ordinates and keeps the
  // likelihood and posterior terms set above.
  static_cast<PriorTerms&>(t) =
      prior_terms_(g, g.joint, lamst, omxinvst, Omxbar, gamst, omwxinvst, Omwbar);
  return t;
}

namespace {

// Evaluation at the least-squares point and the result list.
Rcpp::List lspoint_list(GaussModel& g, const mat& Wout) {
  const mat B1 = BpLS(g.X, g.iota);
  // Regression on iota gives a 1 x kx row of column means; the ordinates want a column.
  const colvec lamhat = B1.t();
  const mat P1 = SigmainvLS(g.X, g.iota, B1);
  const mat S1 = inv(P1);
  // Stay empty for an x-only model.
  mat Ghat, P2, S2;
  if (g.joint) {
    Ghat = BpLS(g.W, g.X);
    P2 = SigmainvLS(g.W, g.X, Ghat);
    S2 = inv(P2);
  }
  // Must precede gauss_terms_, which reads the cross products from g.
  g.XtX = g.X.t() * g.X;
  if (g.joint) g.XtW = g.X.t() * g.W;
  // The identity holds at any parameter value, so the least-squares point serves as a convenient
  // place of high density and does not change the exact result.
  const GaussTerms t = gauss_terms_(g, lamhat, P1, S1, Ghat, P2, S2);
  Rcpp::List out;
  out.push_back(t.loglikx, "loglikx");
  if (g.joint) out.push_back(t.loglikw, "loglikw");
  out.push_back(t.logmarg(), "logmarg");
  push_prior_(out, g);
  out.push_back(t.prioromx, "prioromx");
  out.push_back(t.pdfomx, "pdfomx");
  out.push_back(t.priorlam, "priorlam");
  out.push_back(t.pdflam, "pdflam");
  if (g.joint) {
    out.push_back(t.prioromwx, "prioromwx");
    out.push_back(t.pdfomwx, "pdfomwx");
    out.push_back(t.priorgamp, "priorgamp");
    out.push_back(t.pdfgamp, "pdfgamp");
  }
  out.push_back(g.ntr, "nt");
  out.push_back(g.n, "n");
  out.push_back(g.X, "X");
  out.push_back(Wout, "W");
  return out;
}

}  // namespace

GaussModel gauss_split_(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                        int flatprior, int diagprior, bool joint) {
  GaussModel g;
  g.kx = kx;
  // Zero here also reaches the prior construction and postOmx, not just the skipped w terms.
  g.kw = joint ? kw : 0;
  g.joint = joint;
  g.flatprior = flatprior;
  // For an x-only model xdat merely fills the w argument.
  model_split_(g, makedataandprior(xdat, joint ? wdat : xdat, kx, g.kw, trfrac, diagprior));
  model_prior_(g);
  return g;
}

namespace {

// Here every row of xdat is an estimation row, since the prior is supplied ready-made and nothing
// is split off.
GaussModel given_model(const mat& xdat, const mat& wdat, int kx, int kw, double rho0,
                       const mat& Q0, double kappa, const colvec& lam0, const mat& Qx0,
                       const mat& Qg0, const mat& Qwdotx0, int ntr, int flatprior, bool joint) {
  GaussModel g;
  model_given_(g, kx, joint ? kw : 0, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr, flatprior);
  g.joint = joint;
  model_prior_(g);
  model_data_(g, xdat, joint ? wdat : mat());
  return g;
}

}  // namespace

Rcpp::List margvl(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                  int flatprior, int diagprior) {
  GaussModel g = gauss_split_(xdat, wdat, kx, kw, trfrac, flatprior, diagprior, true);
  return lspoint_list(g, g.W);
}

Rcpp::List margvl1(const mat& xdat, const mat& wdat, int kx, int kw, double rho0,
                   const mat& Q0, double kappa, const colvec& lam0, const mat& Qx0,
                   const mat& Qg0, const mat& Qwdotx0, int ntr, int flatprior) {
  check_factors_(kx, xdat, "margvl1", "kx", "xdat");
  check_factors_(kw, wdat, "margvl1", "kw", "wdat");
  GaussModel g = given_model(xdat, wdat, kx, kw, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr,
                             flatprior, true);
  return lspoint_list(g, g.W);
}

Rcpp::List margvl0(const mat& xdat, int kx, double trfrac, int flatprior, int diagprior) {
  GaussModel g = gauss_split_(xdat, xdat, kx, 0, trfrac, flatprior, diagprior, false);
  // Reports an empty W, as g.W would stem from the filler argument.
  return lspoint_list(g, mat());
}

Rcpp::List margvlx1(const mat& xdat, const mat& wdat, int kx, double rho0, const mat& Q0,
                    double kappa, const colvec& lam0, const mat& Qx0, const mat& Qg0,
                    const mat& Qwdotx0, int ntr, int flatprior) {
  check_factors_(kx, xdat, "margvlx1", "kx", "xdat");
  GaussModel g = given_model(xdat, wdat, kx, 0, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr,
                             flatprior, false);
  // The caller's wdat is handed back in the list although the model itself holds an empty W.
  return lspoint_list(g, wdat);
}
