#include "kernel/fixed/width_module.hpp"

#include <cmath>

#include "kernel/writing.hpp"

namespace tessik::geometry::kernel::fixed {

namespace {

constexpr std::uint8_t U = UNDECIDED;

// The narrow module's memo: its slots hold a writing and a 128-byte lambda, so this many come
// to about 0.7 MB on a thread that asks.
constexpr std::size_t NARROW_MEMO_SLOTS = 2048;

// A value of checked arithmetic: once an operation has overflowed, every value computed from it
// is failed too, so an expression is written as it reads and fails as a whole.
template <std::size_t N>
struct Checked {
    FixedInt<N> v{};
    bool ok = false;
};

template <std::size_t N>
Checked<N> ok(const FixedInt<N>& v) {
    return {v, true};
}
template <std::size_t N>
Checked<N> of(const std::optional<FixedInt<N>>& v) {
    return v ? Checked<N>{*v, true} : Checked<N>{};
}
template <std::size_t N>
Checked<N> operator+(const Checked<N>& a, const Checked<N>& b) {
    return a.ok && b.ok ? of(checked_add_limbs(a.v, b.v)) : Checked<N>{};
}
template <std::size_t N>
Checked<N> operator-(const Checked<N>& a, const Checked<N>& b) {
    return a.ok && b.ok ? of(checked_sub_limbs(a.v, b.v)) : Checked<N>{};
}
template <std::size_t N>
Checked<N> operator*(const Checked<N>& a, const Checked<N>& b) {
    return a.ok && b.ok ? of(checked_mul_limbs(a.v, b.v)) : Checked<N>{};
}

template <std::size_t N>
std::uint8_t sigma(const Checked<N>& c) {
    return c.ok ? static_cast<std::uint8_t>(c.v.sign()) : U;
}
template <std::size_t N>
std::uint8_t sigma(const FixedInt<N>& v) {
    return static_cast<std::uint8_t>(v.sign());
}

template <std::size_t N>
using CVec = std::array<Checked<N>, 3>;

template <std::size_t N>
CVec<N> cvec(const FixedVec<N>& v) {
    return {ok(v[0]), ok(v[1]), ok(v[2])};
}

} // namespace

template <std::size_t N, int E>
std::optional<FixedInt<N>> WidthModule<N, E>::quantise(double x) {
    const double v = x * SCALE;
    if (!std::isfinite(v)) return std::nullopt;
    if (v != std::trunc(v)) return std::nullopt;
    if (std::fabs(v) >= QUANTISATION_BOUND) return std::nullopt;
    return FixedInt<N>(static_cast<std::int64_t>(v));
}

template <std::size_t N, int E>
std::optional<FixedVec<N>> WidthModule<N, E>::vec(const Point3& p) {
    FixedVec<N> out;
    for (int k = 0; k < 3; ++k) {
        const auto q = quantise(p[k]);
        if (!q) return std::nullopt;
        out[k] = *q;
    }
    return out;
}

template <std::size_t N, int E>
std::optional<FixedVec<N>> WidthModule<N, E>::sub3(const FixedVec<N>& a, const FixedVec<N>& b) {
    FixedVec<N> out;
    for (int k = 0; k < 3; ++k) {
        const auto d = checked_sub_limbs(a[k], b[k]);
        if (!d) return std::nullopt;
        out[k] = *d;
    }
    return out;
}

template <std::size_t N, int E>
std::optional<FixedInt<N>> WidthModule<N, E>::det3(const FixedVec<N>& p, const FixedVec<N>& q,
                                                   const FixedVec<N>& r) {
    const CVec<N> P = cvec(p), Q = cvec(q), R = cvec(r);
    const Checked<N> m1 = Q[1] * R[2] - Q[2] * R[1];
    const Checked<N> m2 = Q[2] * R[0] - Q[0] * R[2];
    const Checked<N> m3 = Q[0] * R[1] - Q[1] * R[0];
    const Checked<N> det = (P[0] * m1 + P[1] * m2) + P[2] * m3;
    if (!det.ok) return std::nullopt;
    return det.v;
}

template <std::size_t N, int E>
std::optional<FixedPlane<N>> WidthModule<N, E>::plane(const Point3& a, const Point3& b,
                                                      const Point3& c) {
    const auto qa = vec(a);
    if (!qa) return std::nullopt;
    const auto qb = vec(b);
    if (!qb) return std::nullopt;
    const auto u = sub3(*qb, *qa);
    if (!u) return std::nullopt;
    const auto qc = vec(c);
    if (!qc) return std::nullopt;
    const auto v = sub3(*qc, *qa);
    if (!v) return std::nullopt;
    const CVec<N> U3 = cvec(*u), V3 = cvec(*v), A = cvec(*qa);
    const Checked<N> nx = U3[1] * V3[2] - U3[2] * V3[1];
    const Checked<N> ny = U3[2] * V3[0] - U3[0] * V3[2];
    const Checked<N> nz = U3[0] * V3[1] - U3[1] * V3[0];
    const Checked<N> k = (nx * A[0] + ny * A[1]) + nz * A[2];
    if (!nx.ok || !ny.ok || !nz.ok || !k.ok) return std::nullopt;
    return FixedPlane<N>{{nx.v, ny.v, nz.v}, k.v};
}

template <std::size_t N, int E>
std::optional<FixedLambda<N>> WidthModule<N, E>::tpi_lambda(const Tpi& t) {
    std::array<FixedPlane<N>, 3> planes;
    for (int i = 0; i < 3; ++i) {
        const auto pl = plane(t.planes[3 * i], t.planes[3 * i + 1], t.planes[3 * i + 2]);
        if (!pl) return std::nullopt;
        planes[i] = *pl;
    }
    FixedLambda<N> out;
    const auto d = det3(planes[0].n, planes[1].n, planes[2].n);
    if (!d) return std::nullopt;
    out.d = *d;
    for (int k = 0; k < 3; ++k) {
        std::array<FixedVec<N>, 3> rows = {planes[0].n, planes[1].n, planes[2].n};
        for (int i = 0; i < 3; ++i) rows[i][k] = planes[i].k;
        const auto l = det3(rows[0], rows[1], rows[2]);
        if (!l) return std::nullopt;
        out.lambda[k] = *l;
    }
    return out;
}

template <std::size_t N, int E>
std::optional<FixedLambda<N>> WidthModule<N, E>::lambda_of(const ImplicitPoint& p) {
    if constexpr (N == 4 && E == 16)
        if (!is_explicit(p)) return writing::remembered<&made_lambda, NARROW_MEMO_SLOTS>(p);
    return made_lambda(p);
}

template <std::size_t N, int E>
std::optional<FixedLambda<N>> WidthModule<N, E>::made_lambda(const ImplicitPoint& p) {
    switch (p.index()) {
    case 0: {
        const auto v = vec(std::get<Explicit>(p).p);
        if (!v) return std::nullopt;
        return FixedLambda<N>{*v, FixedInt<N>(1)};
    }
    case 1: {
        const Lpi& l = std::get<Lpi>(p);
        const auto P = vec(l.p), Q = vec(l.q), R = vec(l.r), S = vec(l.s), T = vec(l.t);
        if (!P || !Q || !R || !S || !T) return std::nullopt;
        const auto u = sub3(*Q, *P), v = sub3(*S, *R), w = sub3(*T, *R), e = sub3(*P, *R);
        if (!u || !v || !w || !e) return std::nullopt;
        const auto D = det3(*u, *v, *w), Nm = det3(*e, *v, *w);
        if (!D || !Nm) return std::nullopt;
        FixedLambda<N> out;
        out.d = *D;
        for (int k = 0; k < 3; ++k) {
            const Checked<N> c = ok(*D) * ok((*P)[k]) - ok(*Nm) * ok((*u)[k]);
            if (!c.ok) return std::nullopt;
            out.lambda[k] = c.v;
        }
        return out;
    }
    default:
        return tpi_lambda(std::get<Tpi>(p));
    }
}

template <std::size_t N, int E>
std::uint8_t WidthModule<N, E>::orient2d_2i(const ImplicitPoint& a, const ImplicitPoint& b,
                                            const Point3& c, std::uint8_t axis) {
    const auto A = lambda_of(a);
    if (!A) return U;
    const auto B = lambda_of(b);
    if (!B) return U;
    const auto qc = vec(c);
    if (!qc) return U;
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    const Checked<N> cu = ok((*qc)[u]), cv = ok((*qc)[v]), ad = ok(A->d), bd = ok(B->d);
    const Checked<N> au = ok(A->lambda[u]) - ad * cu, av = ok(A->lambda[v]) - ad * cv;
    const Checked<N> bu = ok(B->lambda[u]) - bd * cu, bv = ok(B->lambda[v]) - bd * cv;
    const Checked<N> e = au * bv - av * bu;
    return sign_product(sign_product(sigma(e), sigma(A->d)), sigma(B->d));
}

template <std::size_t N, int E>
std::uint8_t WidthModule<N, E>::orient2d_3i(const ImplicitPoint& a, const ImplicitPoint& b,
                                            const ImplicitPoint& c, std::uint8_t axis) {
    const auto A = lambda_of(a);
    if (!A) return U;
    const auto B = lambda_of(b);
    if (!B) return U;
    const auto C = lambda_of(c);
    if (!C) return U;
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    const Checked<N> ad = ok(A->d), bd = ok(B->d), cd = ok(C->d);
    const Checked<N> uu = ad * ok(B->lambda[u]) - bd * ok(A->lambda[u]);
    const Checked<N> uv = ad * ok(B->lambda[v]) - bd * ok(A->lambda[v]);
    const Checked<N> vu = ad * ok(C->lambda[u]) - cd * ok(A->lambda[u]);
    const Checked<N> vv = ad * ok(C->lambda[v]) - cd * ok(A->lambda[v]);
    const Checked<N> e = uu * vv - uv * vu;
    // A's denominator enters squared.
    return sign_product(sign_product(sigma(e), sigma(B->d)), sigma(C->d));
}

template <std::size_t N, int E>
std::uint8_t WidthModule<N, E>::indirect_orient2d(const ImplicitPoint& p, const Point3& b,
                                                  const Point3& c, std::uint8_t axis) {
    const auto P = lambda_of(p);
    if (!P) return U;
    const auto qb = vec(b);
    if (!qb) return U;
    const auto qc = vec(c);
    if (!qc) return U;
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    const Checked<N> pd = ok(P->d);
    const Checked<N> pu = ok(P->lambda[u]) - pd * ok((*qc)[u]);
    const Checked<N> pv = ok(P->lambda[v]) - pd * ok((*qc)[v]);
    const Checked<N> e = pu * (ok((*qb)[v]) - ok((*qc)[v])) - pv * (ok((*qb)[u]) - ok((*qc)[u]));
    return sign_product(sigma(e), sigma(P->d));
}

template <std::size_t N, int E>
std::uint8_t WidthModule<N, E>::indirect_orient3d(const ImplicitPoint& p, const Point3& a,
                                                  const Point3& b, const Point3& c) {
    const auto P = lambda_of(p);
    if (!P) return U;
    const auto qc = vec(c);
    if (!qc) return U;
    FixedVec<N> w;
    for (int k = 0; k < 3; ++k) {
        const Checked<N> x = ok(P->lambda[k]) - ok(P->d) * ok((*qc)[k]);
        if (!x.ok) return U;
        w[k] = x.v;
    }
    const auto qa = vec(a);
    if (!qa) return U;
    const auto ap = sub3(*qa, *qc);
    if (!ap) return U;
    const auto qb = vec(b);
    if (!qb) return U;
    const auto bp = sub3(*qb, *qc);
    if (!bp) return U;
    const auto e = det3(w, *ap, *bp);
    if (!e) return U;
    return sign_product(sigma(*e), sigma(P->d));
}

template <std::size_t N, int E>
std::uint8_t WidthModule<N, E>::cmp_along(const ImplicitPoint& a, const ImplicitPoint& b,
                                          const Point3& direction) {
    const auto A = lambda_of(a);
    if (!A) return U;
    const auto B = lambda_of(b);
    if (!B) return U;
    const auto D = vec(direction);
    if (!D) return U;
    const CVec<N> d = cvec(*D), la = cvec(A->lambda), lb = cvec(B->lambda);
    const Checked<N> sa = (la[0] * d[0] + la[1] * d[1]) + la[2] * d[2];
    const Checked<N> sb = (lb[0] * d[0] + lb[1] * d[1]) + lb[2] * d[2];
    const Checked<N> e = sa * ok(B->d) - sb * ok(A->d);
    return sign_product(sign_product(sigma(e), sigma(A->d)), sigma(B->d));
}

template <std::size_t N, int E>
std::uint8_t WidthModule<N, E>::cmp_lex(const ImplicitPoint& a, const ImplicitPoint& b) {
    const bool ea = is_explicit(a), eb = is_explicit(b);
    std::optional<FixedLambda<N>> A, B;
    if (!ea && !(A = lambda_of(a))) return U;
    if (!eb && !(B = lambda_of(b))) return U;
    // Coordinates of explicit points are quantised only as far as the comparison reaches.
    for (int k = 0; k < 3; ++k) {
        std::uint8_t s;
        if (ea && eb) {
            const auto qa = quantise(std::get<Explicit>(a).p[k]);
            if (!qa) return U;
            const auto qb = quantise(std::get<Explicit>(b).p[k]);
            if (!qb) return U;
            s = sigma(ok(*qa) - ok(*qb));
        } else if (ea) {
            const auto q = quantise(std::get<Explicit>(a).p[k]);
            if (!q) return U;
            s = sign_product(sigma(ok(*q) * ok(B->d) - ok(B->lambda[k])), sigma(B->d));
        } else if (eb) {
            const auto q = quantise(std::get<Explicit>(b).p[k]);
            if (!q) return U;
            s = sign_product(sigma(ok(A->lambda[k]) - ok(A->d) * ok(*q)), sigma(A->d));
        } else {
            s = sign_product(
                sign_product(sigma(ok(A->lambda[k]) * ok(B->d) - ok(B->lambda[k]) * ok(A->d)),
                             sigma(A->d)),
                sigma(B->d));
        }
        if (s != static_cast<std::uint8_t>(Sign::Zero)) return s;
    }
    return static_cast<std::uint8_t>(Sign::Zero);
}

template struct WidthModule<4, 16>;
template struct WidthModule<8, 16>;
template struct WidthModule<16, 16>;
template struct WidthModule<4, 36>;
template struct WidthModule<8, 36>;
template struct WidthModule<16, 36>;
template struct WidthModule<32, 36>;

} // namespace tessik::geometry::kernel::fixed
