// Conditional posterior blocks: for each parameter block its posterior
// moments (update), one draw (gen) and the log ordinate at a point (post), in
// Gaussian form and in Student-t form, where the latent precisions enter
// only through sqtau = sqrt(tau) and the row-scaled data Xs, Ws.
#include "vorlan.h"

using namespace arma;

// -------------------------------------------------- location, Gaussian

// lam | Omx ~ N(m, P^-1), P = (n + prec0) Omxinv, m = (prec0 lam0 + sum x_t)/(n + prec0)
mat lamupdate(const mat& xest, const colvec& iota, const mat& Omxinv, double prec0,
              const colvec& lam0, int n, colvec& lammean) {
  const double c = double(n) + prec0;
  const mat P = c * Omxinv;
  const colvec b = xest.t() * iota;
  lammean = (lam0 * prec0) / c + b / c;
  return P;
}

colvec lamgen(const mat& xest, const colvec& iota, const mat& Omxinv, double prec0,
              const colvec& lam0, int n, colvec lammean) {
  const mat P = lamupdate(xest, iota, Omxinv, prec0, lam0, n, lammean);
  return rndmvn1_(lammean, P);
}

double postlam(const colvec& lamst, const mat& xest, const colvec& iota, const mat& Omxinv,
               double prec0, const colvec& lam0, int n, colvec lammean) {
  const mat P = lamupdate(xest, iota, Omxinv, prec0, lam0, n, lammean);
  return dmvn1(lamst, lammean, P);
}

// ------------------------------------------ factor covariance, Gaussian

// Omx | data ~ IW(df, S), lam integrated out:
// S = Qx0 + E'E - r r' / (n + prec0), E = x - lam0, r = E' iota
mat Omxupdate(const mat& xest, const colvec& iota, const colvec& lam0, double prec0,
              const mat& Qx0, double rho0, int kw, int n, double& df) {
  const mat C = iota * lam0.t();
  df = (rho0 - double(kw)) + double(n);
  const mat E = xest - C;
  const colvec r = E.t() * iota;
  const double c = 1.0 / (double(n) + prec0);
  const mat G = E.t() * E;
  const mat S = Qx0 + G - c * r * (iota.t() * E);
  return symmetrise(S);
}

mat Omxgen(const mat& xest, const colvec& iota, const colvec& lam0, double prec0,
           const mat& Qx0, double rho0, int kw, int n, double dfin) {
  const mat S = Omxupdate(xest, iota, lam0, prec0, Qx0, rho0, kw, n, dfin);
  return riwish(dfin, S);
}

double postOmx(const mat& omxinvst, const mat& xest, const colvec& iota, const colvec& lam0,
               double prec0, const mat& Qx0, double rho0, int kw, int n, double dfin) {
  const mat S = Omxupdate(xest, iota, lam0, prec0, Qx0, rho0, kw, n, dfin);
  return diwish(omxinvst, dfin, S);
}

// ---------------------------------------- conditional regression, Gaussian

// Omwdotx | data ~ IW(n + rho0, S), Gamp integrated out:
// S = Qwdotx0 + E'E - E'X (X'X + Qx0)^-1 X'E, E = W - X G0, G0 = Qx0^-1 Qg0'
mat Omwdotxupdate(const mat& west, const mat& xest, const mat& XtX, const mat& Qx0,
                  const mat& Qx0inv, const mat& Qg0, const mat& Qwdotx0, double rho0, int n,
                  double& df) {
  const mat D = xest * Qx0inv * Qg0.t();
  const mat E = west - D;
  const mat I = inv(XtX + Qx0);
  const mat F = E.t() * E;
  // T = E'X (X'X + Qx0)^-1 X'E grouped as A I A' with A = E'X: one pass over the rows
  // instead of three (the five-factor product would form a kw x n intermediate)
  const mat A = E.t() * xest;
  const mat S = Qwdotx0 + F - A * I * A.t();
  const mat Ss = symmetrise(S);
  df = double(n) + rho0;
  return Ss;
}

mat Omwdotxgen(const mat& west, const mat& xest, const mat& XtX, const mat& Qx0,
               const mat& Qx0inv, const mat& Qg0, const mat& Qwdotx0, double rho0, int n,
               double dfin) {
  const mat S = Omwdotxupdate(west, xest, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n, dfin);
  return riwish(dfin, S);
}

double postOmwdotx(const mat& omwxinvst, const mat& west, const mat& xest, const mat& XtX,
                   const mat& Qx0, const mat& Qx0inv, const mat& Qg0, const mat& Qwdotx0,
                   double rho0, int n, double dfin) {
  const mat S = Omwdotxupdate(west, xest, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n, dfin);
  return diwish(omwxinvst, dfin, S);
}

// Gamp | Omwdotx: matrix normal, mean (X'X + Qx0)^-1 (X'W + Qg0'), row
// precision X'X + Qx0, column precision E (the current Omwdotx^-1).
mat Gampupdate(const mat& XtX, const mat& XtW, const mat& Qx0, const mat& Qg0, const mat& E,
               mat& rowprec, mat& colprec) {
  colprec = E;
  rowprec = XtX + Qx0;
  const mat R = Qg0.t() + XtW;
  return inv(rowprec) * R;
}

mat Gampgen(const mat& XtX, const mat& XtW, const mat& Qx0, const mat& Qg0, const mat& E,
            mat rowprec, mat colprec, int kx, int kw) {
  const mat M = Gampupdate(XtX, XtW, Qx0, Qg0, E, rowprec, colprec);
  const mat Cinv = inv(colprec);
  const mat Rinv = inv(rowprec);
  return rmatn_(M, Rinv, Cinv, kx, kw);
}

double postGamp(const mat& gamst, const mat& XtX, const mat& XtW, const mat& Qx0,
                const mat& Qg0, const mat& E, mat rowprec, mat colprec, int kx, int kw) {
  const mat M = Gampupdate(XtX, XtW, Qx0, Qg0, E, rowprec, colprec);
  return pdfmatn(gamst, M, rowprec, colprec, kx, kw);
}

// ------------------------------------------------- location, Student-t

// As the Gaussian block with n replaced by s = sum tau_t and sum x_t by sum tau_t x_t.
mat lamupdatet(const mat& Xs, const colvec& sqtau, const mat& Omxinv, double prec0,
               const colvec& lam0, int /* n */, colvec& lammean) {
  const double s = dot(sqtau, sqtau);
  const double c = s + prec0;
  const mat P = c * Omxinv;
  const colvec b = Xs.t() * sqtau;
  lammean = (lam0 * prec0) / c + b / c;
  return P;
}

namespace {
typedef mat (*lam_moments)(const mat&, const colvec&, const mat&, double, const colvec&, int,
                           colvec&);

// One draw of lam from the moments given M and, when ordflag is 1, the log
// ordinate at lamst of the moments given the star matrix Mst (no draws).
colvec lamdraw(lam_moments update, const mat& Xs, const colvec& sqtau, const mat& M,
               double prec0, const colvec& lam0, int n, colvec& lammean, int ordflag,
               const mat& Mst, const colvec& lamst, double& ord) {
  const mat P = update(Xs, sqtau, M, prec0, lam0, n, lammean);
  const colvec draw = rndmvn1_(lammean, P);
  if (ordflag == 1) {
    colvec mst;
    const mat Pst = update(Xs, sqtau, Mst, prec0, lam0, n, mst);
    ord = dmvn1(lamst, mst, Pst);
  }
  return draw;
}
}  // namespace

colvec lamgent(const mat& Xs, const colvec& sqtau, const mat& Omxinv, double prec0,
               const colvec& lam0, int n, colvec lammean, int ordflag, const mat& omxinvst,
               const colvec& lamst, double& ord) {
  return lamdraw(lamupdatet, Xs, sqtau, Omxinv, prec0, lam0, n, lammean, ordflag, omxinvst,
                 lamst, ord);
}

double postlamt(const colvec& lamst, const mat& Xs, const colvec& sqtau, const mat& Omxinv,
                double prec0, const colvec& lam0, int n, colvec lammean) {
  const mat P = lamupdatet(Xs, sqtau, Omxinv, prec0, lam0, n, lammean);
  return dmvn1(lamst, lammean, P);
}

// Quadratic form: precision Msq (prec0 Msq + s I), mean solving (prec0 Msq + s I) m = r.
mat lamupdatesqt(const mat& Xs, const colvec& sqtau, const mat& Msq, double prec0,
                 const colvec& lam0, int /* n */, colvec& lammean) {
  const mat I = eye(Msq.n_cols, Msq.n_cols);
  const double s = dot(sqtau, sqtau);
  const mat T = Msq * prec0 + I * s;
  const mat out = Msq * T;
  const colvec r = prec0 * (Msq * lam0) + Xs.t() * sqtau;
  lammean = solve(T, r);
  return out;
}

colvec lamgensqt(const mat& Xs, const colvec& sqtau, const mat& Msq, double prec0,
                 const colvec& lam0, int n, colvec lammean, int ordflag, const mat& Msqst,
                 const colvec& lamst, double& ord) {
  return lamdraw(lamupdatesqt, Xs, sqtau, Msq, prec0, lam0, n, lammean, ordflag, Msqst, lamst,
                 ord);
}

// ----------------------------------------- factor covariance, Student-t

mat Omxupdatet(const mat& Xs, const colvec& sqtau, const colvec& lam0, double prec0,
               const mat& Qx0, double rho0, int kw, int n, double& df) {
  const double s = dot(sqtau, sqtau);
  df = (rho0 - double(kw)) + double(n);
  // E = Xs - sqtau lam0', row t = sqrt(tau_t) (x_t - lam0), formed in one pass
  if (Xs.n_rows != sqtau.n_elem || Xs.n_cols != lam0.n_elem)
    size_mismatch_("subtraction", Xs.n_rows, Xs.n_cols, sqtau.n_elem, lam0.n_elem);
  mat E(Xs.n_rows, Xs.n_cols);
  for (uword j = 0; j < E.n_cols; ++j)
    for (uword t = 0; t < E.n_rows; ++t) E.at(t, j) = Xs.at(t, j) - sqtau[t] * lam0[j];
  const colvec r = E.t() * sqtau;
  const double c = 1.0 / (s + prec0);
  const mat G = E.t() * E;
  const mat S = Qx0 + G - c * r * r.t();  // r' = sqtau' E
  return symmetrise(S);
}

mat Omxgent(const mat& Xs, const colvec& sqtau, const colvec& lam0, double prec0,
            const mat& Qx0, double rho0, int kw, int n, double dfin, mat& Omxinv, int ordflag,
            const mat& omxinvst, double& ord) {
  const mat S = Omxupdatet(Xs, sqtau, lam0, prec0, Qx0, rho0, kw, n, dfin);
  const mat Omx = riwish_(dfin, S, Omxinv);
  if (ordflag == 1) ord = diwish(omxinvst, dfin, S);
  return Omx;
}

double postOmxt(const mat& omxinvst, const mat& Xs, const colvec& sqtau, const colvec& lam0,
                double prec0, const mat& Qx0, double rho0, int kw, int n, double dfin) {
  const mat S = Omxupdatet(Xs, sqtau, lam0, prec0, Qx0, rho0, kw, n, dfin);
  return diwish(omxinvst, dfin, S);
}

// ------------------------------------- conditional regression, Student-t

mat Omwdotxgen(const mat& Ws, const mat& Xs, const mat& XtX, const mat& Qx0, const mat& Qx0inv,
               const mat& Qg0, const mat& Qwdotx0, double rho0, int n, double dfin,
               mat& Omwdotxinv, int ordflag, const mat& omwxinvst, double& ord) {
  const mat S = Omwdotxupdate(Ws, Xs, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n, dfin);
  const mat Omwdotx = riwish_(dfin, S, Omwdotxinv);
  if (ordflag == 1) ord = diwish(omwxinvst, dfin, S);
  return Omwdotx;
}

mat Gampgen(const mat& XtX, const mat& XtW, const mat& Qx0, const mat& Qg0, const mat& E,
            mat rowprec, mat colprec, int kx, int kw, int ordflag, const mat& omwxinvst,
            const mat& gamst, double& ord) {
  const mat draw = Gampgen(XtX, XtW, Qx0, Qg0, E, rowprec, colprec, kx, kw);
  if (ordflag == 1) {
    const mat Mst = Gampupdate(XtX, XtW, Qx0, Qg0, omwxinvst, rowprec, colprec);
    ord = pdfmatn(gamst, Mst, rowprec, colprec, kx, kw);
  }
  return draw;
}
